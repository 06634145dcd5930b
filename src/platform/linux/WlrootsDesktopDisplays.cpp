/*
 * Opens outputs as changeable displays and settles owed modes, passing the shared compositor name
 * and journal on to WlrootsDesktopDisplay.
 */
#include "platform/linux/WlrootsDesktopDisplays.h"

#include "platform/linux/WlrootsDesktopDisplay.h"

namespace tessline::platform::desktop {

std::shared_ptr<SharedDesktopDisplay> WlrootsDesktopDisplays::open(DisplayID display) {
  return WlrootsDesktopDisplay::open(waylandDisplay_, display, journal_);
}

bool WlrootsDesktopDisplays::restorePending() { return WlrootsDesktopDisplay::restorePending(*journal_); }

}  // namespace tessline::platform::desktop
