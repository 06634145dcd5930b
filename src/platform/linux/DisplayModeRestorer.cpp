/*
 * Builds a fresh restorer for each kind of desktop, X through RandR, wlroots and Mutter, and hands
 * their ownership to the caller; a new kind has to be added to this list to be run.
 */
#include "platform/linux/DisplayModeRestorer.h"

#include "platform/linux/MutterDesktopDisplays.h"
#include "platform/linux/RandrDesktopDisplays.h"
#include "platform/linux/WlrootsDesktopDisplays.h"

namespace tessline::platform::desktop {

std::vector<std::unique_ptr<DisplayModeRestorer>> everyDisplayModeRestorer() {
  std::vector<std::unique_ptr<DisplayModeRestorer>> restorers;
  restorers.push_back(std::make_unique<RandrDesktopDisplays>());
  restorers.push_back(std::make_unique<WlrootsDesktopDisplays>());
  restorers.push_back(std::make_unique<MutterDesktopDisplays>());
  return restorers;
}

}  // namespace tessline::platform::desktop
