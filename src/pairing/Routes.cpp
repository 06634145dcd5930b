#include "pairing/Routes.h"

#include "pairing/NearbyRoute.h"
#include "pairing/TailscaleRoute.h"
#include "pairing/USBRoute.h"

namespace tessline::pairing {

std::shared_ptr<Route> makeRoute(Access access, RouteHost& host, const platform::Platform& platform) {
  switch (access) {
    case Access::nearby: return std::make_shared<NearbyRoute>(host, platform.networkState);
    case Access::usb: return std::make_shared<USBRoute>(host, platform.networkState);
    case Access::tailscale: return std::make_shared<TailscaleRoute>(host, platform.loop, platform.networkState);
    // Apple Account needs the device proof and approval, Remote access the credential and the
    // relay bridge; until they are here those routes do not start.
    case Access::account:
    case Access::remote: return nullptr;
  }
  return nullptr;
}

}  // namespace tessline::pairing
