/*
 * Fills a `BuildIdentity` from two macros fixed at compile time.
 */
#include "platform/linux/ThisBuild.h"

namespace tessline::platform::desktop {

BuildIdentity thisBuild() { return {TESSLINE_BUILD_NUMBER, TESSLINE_UPDATES_URL}; }

}  // namespace tessline::platform::desktop
