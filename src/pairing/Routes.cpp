#include "pairing/Routes.h"

#include "pairing/AccountRoute.h"
#include "pairing/NearbyRoute.h"
#include "pairing/TailscaleRoute.h"
#include "pairing/USBRoute.h"

namespace tessline::pairing {

std::shared_ptr<Route> makeRoute(Access access, RouteHost& host, const platform::Platform& platform) {
  switch (access) {
    case Access::nearby: return std::make_shared<NearbyRoute>(host, platform.networkState);
    case Access::usb: return std::make_shared<USBRoute>(host, platform.networkState);
    case Access::tailscale: return std::make_shared<TailscaleRoute>(host, platform.loop, platform.networkState);
    case Access::account: return std::make_shared<AccountRoute>(host, platform);
    // Remote access needs the relay bridge; until it is here the route does not start.
    case Access::remote: return nullptr;
  }
  return nullptr;
}

}  // namespace tessline::pairing
