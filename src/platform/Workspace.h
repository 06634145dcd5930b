#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Bytes.h"
#include "platform/ShareableContent.h"

namespace tessline::platform {

// The applications running in the user's session, their icons, and bringing one to the front.
// Main loop only. Every answer is read fresh from the system; a process may quit between two
// calls, so a process identifier from one listing may name nothing in the next call.
class Workspace {
 public:
  // How an application takes part in the desktop: `regular` ones appear in the Dock (on Linux:
  // on the task bar), `accessory` ones only have panels or menus, `prohibited` ones show nothing.
  enum class ActivationPolicy { regular, accessory, prohibited };

  struct Application {
    ProcessID processID = 0;
    std::optional<std::string> name;  // localised, valid UTF-8; none when it has none
    ActivationPolicy activationPolicy = ActivationPolicy::regular;
    bool terminated = false;  // it quit, but the system still lists it
    bool active = false;      // it owns the frontmost window
    bool operator==(const Application&) const = default;
  };

  virtual ~Workspace() = default;

  // Every running application the system knows of, in the system's order, this process and
  // accessory ones included: callers choose.
  virtual std::vector<Application> runningApplications() const = 0;
  // The application's icon drawn into 48 × 48 pixels of 8-bit RGBA, as PNG; none when it has no
  // icon, it is gone, or drawing or encoding fails. Asked per application, so that a caller that
  // shows some of the list renders only those.
  virtual std::optional<Bytes> icon(ProcessID process) const = 0;
  using ActivationHandler = std::function<void(bool activated)>;

  // Brings the application to the front on its own, without the others of its kind, and tells
  // `done` whether it came: true once the system shows it active, false when the system refuses
  // or does not confirm within a short limit, or the process has no window to show. `done` runs
  // exactly once on the loop, before `activate` returns when the answer is known at once; never
  // once the workspace is gone.
  virtual void activate(ProcessID process, ActivationHandler done) = 0;
  // The application that owns the frontmost window; none when no application does.
  virtual std::optional<ProcessID> frontmostApplication() const = 0;
  // This process.
  virtual ProcessID ownProcess() const = 0;
};

}  // namespace tessline::platform
