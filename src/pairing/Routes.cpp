#include "pairing/Routes.h"

#include "pairing/NearbyRoute.h"
#include "pairing/USBRoute.h"

namespace tessline::pairing {

std::shared_ptr<Route> makeRoute(Access access, RouteHost& host, const platform::Platform& platform) {
  switch (access) {
    case Access::nearby: return std::make_shared<NearbyRoute>(host, platform.networkState);
    case Access::usb: return std::make_shared<USBRoute>(host, platform.networkState);
    // Apple Account needs the device proof and approval, Remote access the credential and the
    // relay bridge, Tailscale the away pass; until they are here those routes do not start.
    case Access::account:
    case Access::remote:
    case Access::tailscale: return nullptr;
  }
  return nullptr;
}

}  // namespace tessline::pairing
