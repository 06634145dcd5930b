#pragma once

#include <memory>
#include <vector>

#include "platform/linux/backends/DesktopBackend.h"

namespace tessline::platform::desktop {

// Every backend this build has, in the order the probing factory tries them (chooseBackend):
// the Wayland compositors' own first, X11 last.
std::vector<std::unique_ptr<DesktopBackend>> builtBackends();

}  // namespace tessline::platform::desktop
