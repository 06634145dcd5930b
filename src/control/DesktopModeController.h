#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/DisplayModeSession.h"
#include "platform/DesktopDisplay.h"
#include "platform/MainLoop.h"
#include "protocol/MacDesktopMode.h"
#include "texts/Texts.h"

namespace tessline::control {

// The host's side of desktop sizes: the one DisplayModeSession of the live session
// (`desktopModes`), the owed restore (`displayRestorePending`), the outcome text of the last
// request (`desktopModeMessage`) and the 0.7 s rate limit (`lastDisplayChange`).
//
// The host calls it at session start (`beginSession`), for the viewer's request
// (`setDesktopMode`), at session end, from the "Restore display size" button and when control
// stops being enabled (`restoreDesktopMode`, `controlLeftEnabled`), on a display
// reconfiguration (`displayReconfigured`), and to fill the session info (`sessionInfoValues`).
// Destroying it restores a size that is still applied, so the end of the host is a path out too.
//
// Main loop only. The loop and the displays outlive it.
class DesktopModeController {
 public:
  // The host's state that decides whether a request is heard.
  struct Conditions {
    bool established = false;  // `paired`
    bool controlEnabled = false;
    bool accessibilityGranted = false;
    bool allowsDisplayResize = false;
    std::optional<DisplayID> selected;  // the display chosen in the window
  };

  // What `setDesktopMode` leaves the host to do.
  enum class Outcome {
    refused,      // conditions not met: send the session info again
    rateLimited,  // too soon after the last request: send the session info again
    changed,      // drop the unsent frame, refresh the capture geometry, send the session info
    failed,       // refresh the capture geometry, send the session info
  };

  struct SessionInfoValues {
    std::vector<protocol::MacDesktopMode> desktopModes;
    std::optional<std::int32_t> activeDesktopModeID;
    std::optional<std::int32_t> originalDesktopModeID;
    std::optional<std::string> desktopModeMessage;
  };

  static constexpr double kMinimumInterval = 0.7;  // seconds between accepted requests

  // `directions` gives the texts that say how to allow resizing on this computer.
  DesktopModeController(std::shared_ptr<platform::MainLoop> loop,
                        std::shared_ptr<platform::DesktopDisplays> displays,
                        texts::Directions directions = {});
  ~DesktopModeController();
  DesktopModeController(const DesktopModeController&) = delete;
  DesktopModeController& operator=(const DesktopModeController&) = delete;

  const std::optional<DisplayModeSession>& desktopModes() const { return desktopModes_; }
  bool displayRestorePending() const { return displayRestorePending_; }
  const std::optional<std::string>& desktopModeMessage() const { return desktopModeMessage_; }

  // A viewer session begins. Display shares: a pending restore is tried first; then, with none
  // pending and resizing allowed, a session is opened on `display`. Every share: the message is
  // cleared and the next request is never rate-limited.
  void beginSession(std::optional<DisplayID> display, bool allowsDisplayResize);

  // The viewer's desk request with `displayModeID`.
  Outcome setDesktopMode(std::int32_t id, const Conditions& conditions);

  // Undoes the applied size. On failure the session is kept and the restore stays pending;
  // otherwise the session is gone and nothing is pending. Returns whether it succeeded.
  bool restoreDesktopMode();

  // The control status stopped being enabled: an applied size is restored and, when the
  // conditions still allow it, a fresh session opened on the selected display.
  void controlLeftEnabled(const Conditions& conditions);

  // The display configuration changed: a pending restore is retried; then, in an established
  // session with a desktop-size session, a mode the user picked becomes the original. Call
  // before the geometry refresh.
  void displayReconfigured(bool established);

  // The desktop-size fields of the session info. `windowShare` for a shared window.
  SessionInfoValues sessionInfoValues(bool windowShare, const Conditions& conditions) const;

 private:
  bool heard(const Conditions& conditions) const;

  std::shared_ptr<platform::MainLoop> loop_;
  texts::Directions directions_;
  std::shared_ptr<platform::DesktopDisplays> displays_;
  std::optional<DisplayModeSession> desktopModes_;
  bool displayRestorePending_ = false;
  std::optional<std::string> desktopModeMessage_;
  std::optional<platform::TimePoint> lastDisplayChange_;  // none: minus infinity
};

}  // namespace tessline::control
