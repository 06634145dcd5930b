#pragma once

#include "platform/BuildIdentity.h"

namespace tessline::platform::desktop {

// This program's build number and default update address, as the build configured them
// (CMake cache variables TESSLINE_BUILD_NUMBER and TESSLINE_UPDATES_URL).
BuildIdentity thisBuild();

}  // namespace tessline::platform::desktop
