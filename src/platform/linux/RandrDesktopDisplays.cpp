/*
 * Hands display opening and recovery to RandrDesktopDisplay. Recovery gets the journal alone, not
 * xDisplay_, and dereferences it, so journal_ must not be null.
 */
#include "platform/linux/RandrDesktopDisplays.h"

#include "platform/linux/RandrDesktopDisplay.h"

namespace tessline::platform::desktop {

std::shared_ptr<SharedDesktopDisplay> RandrDesktopDisplays::open(DisplayID display) {
  return RandrDesktopDisplay::open(xDisplay_, display, journal_);
}

bool RandrDesktopDisplays::restorePending() { return RandrDesktopDisplay::restorePending(*journal_); }

}  // namespace tessline::platform::desktop
