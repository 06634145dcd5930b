/*
 * Picks the route class for an access kind and hands it the platform services its constructor
 * takes, so callers need only the `Route` interface.
 */
#include "pairing/Routes.h"

#include "pairing/AccountRoute.h"
#include "pairing/NearbyRoute.h"
#include "pairing/RemoteRoute.h"
#include "pairing/TailscaleRoute.h"
#include "pairing/USBRoute.h"

namespace tessline::pairing {

std::shared_ptr<Route> makeRoute(Access access, RouteHost& host, const platform::Platform& platform) {
  switch (access) {
    case Access::nearby: return std::make_shared<NearbyRoute>(host, platform.networkState);
    case Access::usb: return std::make_shared<USBRoute>(host, platform.networkState);
    case Access::tailscale: return std::make_shared<TailscaleRoute>(host, platform.loop, platform.networkState);
    case Access::account: return std::make_shared<AccountRoute>(host, platform);
    case Access::remote:
      // The route must be owned by a shared pointer: its timers and bridge handlers use
      // `weak_from_this`, which would otherwise be empty and leave them doing nothing.
      return std::make_shared<RemoteRoute>(
          host, RemoteRoute::Platform{platform.loop, platform.webSockets, platform.network, platform.secureStore,
                                      platform.directions.keychainLocked});
  }
  return nullptr;
}

}  // namespace tessline::pairing
