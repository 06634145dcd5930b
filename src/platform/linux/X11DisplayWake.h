#pragma once

#include <memory>
#include <string>

#include "platform/DisplayWake.h"
#include "platform/linux/X11Connection.h"

typedef struct _XDisplay Display;

namespace tessline::platform::desktop {

// Wakes an X display: XForceScreenSaver(ScreenSaverReset) ends the server's screen saver and
// restarts its idle count, and, when the server has DPMS enabled, DPMSForceLevel(DPMSModeOn)
// turns a monitor in standby, suspend or off back on. The activity name has no place on X.
// A session's own screen locker (one that watches D-Bus rather than the X idle count) may keep
// its lock shown; the display is lit either way.
// Main loop only: it has its own connection.
class X11DisplayWake final : public DisplayWake {
 public:
  // Opens a connection to `displayName` ($DISPLAY when empty); nothing when that fails.
  static std::unique_ptr<X11DisplayWake> open(const std::string& displayName = {});
  ~X11DisplayWake() override;
  X11DisplayWake(const X11DisplayWake&) = delete;
  X11DisplayWake& operator=(const X11DisplayWake&) = delete;

  // False when the server reports an error for either request.
  bool declareUserActivity(const std::string& activityName) override;

 private:
  explicit X11DisplayWake(X11Connection display) : display_(std::move(display)) {}

  X11Connection display_;
};

}  // namespace tessline::platform::desktop
