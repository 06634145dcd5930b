#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/Result.h"
#include "platform/linux/backends/DesktopBackend.h"

namespace tessline::platform::desktop {

// The probing factory's decision. `built` lists the backends this build has, most specific
// first (a Wayland compositor's own before X11, whose DISPLAY a Wayland session also sets for
// its X clients). With `forced`, that backend or the reason it cannot serve this session; without,
// the first in `built` that can serve it, or, when none can, the reason the last one gave (X11's
// "no display" says the most to a user with no desktop at all). The Error's description is the
// sentence for the user.
Result<std::unique_ptr<DesktopBackend>> chooseBackend(std::vector<std::unique_ptr<DesktopBackend>> built,
                                                      std::optional<BackendKind> forced);

}  // namespace tessline::platform::desktop
