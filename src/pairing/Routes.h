#pragma once

#include <memory>

#include "pairing/Route.h"
#include "platform/Platform.h"

namespace tessline::pairing {

// The route object of one sharing run over `access`, built on `platform` for `host`, which must
// outlive it; none when this build cannot share over that route.
std::shared_ptr<Route> makeRoute(Access access, RouteHost& host, const platform::Platform& platform);

}  // namespace tessline::pairing
