#pragma once

#include <optional>
#include <string>

#include "platform/Platform.h"
#include "platform/Result.h"
#include "platform/linux/TlsTrust.h"
#include "platform/linux/backends/BackendKind.h"

namespace tessline::platform::desktop {

// One kind of desktop session behind the platform bundle: it tells whether the session this
// process runs in is one it serves, and builds the bundle for it.
//
// Main thread, in this order: `unavailable` (before the Qt application exists: it reads the
// environment and may ask the session bus), `prepareApplication` just before the Qt application
// is made, then `makePlatform` at most once, with the application running. The backend outlives
// the Host built from its bundle: what it keeps besides the bundle (a desktop-size guard, a
// journal) puts back what the session changed when the backend goes, after the Host.
class DesktopBackend {
 public:
  virtual ~DesktopBackend() = default;

  virtual BackendKind kind() const = 0;
  // Nothing when this session can be served by this backend; else the sentence for the user
  // that says why not and what to do.
  virtual std::optional<std::string> unavailable() const = 0;
  // Sets what the Qt application must know before it is made (its windowing platform).
  virtual void prepareApplication() const = 0;
  // The desktop one host per user may share at a time, for the claim that keeps a second away.
  virtual std::string desktopName() const = 0;
  // `trust` is what outgoing TLS connections to named services verify against.
  virtual Result<Platform> makePlatform(TlsTrust trust) = 0;
};

}  // namespace tessline::platform::desktop
