#include "platform/linux/X11DisplayWake.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>

#include "platform/linux/X11ErrorTrap.h"

namespace tessline::platform::desktop {

std::unique_ptr<X11DisplayWake> X11DisplayWake::open(const std::string& displayName) {
  X11Connection display = X11Connection::open(displayName);
  if (!display) return nullptr;
  return std::unique_ptr<X11DisplayWake>(new X11DisplayWake(std::move(display)));
}

X11DisplayWake::~X11DisplayWake() = default;

bool X11DisplayWake::declareUserActivity(const std::string& /*activityName*/) {
  X11ErrorTrap trap(display_);
  XForceScreenSaver(display_, ScreenSaverReset);
  int eventBase = 0, errorBase = 0;
  if (DPMSQueryExtension(display_, &eventBase, &errorBase) && DPMSCapable(display_)) {
    CARD16 level = 0;
    BOOL enabled = False;
    // Forcing a level is refused while DPMS is off, and then the monitor is not asleep anyway.
    if (DPMSInfo(display_, &level, &enabled) && enabled && level != DPMSModeOn) DPMSForceLevel(display_, DPMSModeOn);
  }
  return !trap.failed();
}

}  // namespace tessline::platform::desktop
