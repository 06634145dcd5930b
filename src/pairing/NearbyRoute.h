#pragma once

#include <memory>
#include <optional>

#include "pairing/Route.h"
#include "platform/NetworkState.h"

namespace tessline::pairing {

// The listener's binding on the primary local network (Nearby and Apple Account), with the
// network watch's captured value and the DNS-SD advertisement; none, with the reason in
// `detail`, when there is no primary network.
std::optional<Route::Binding> localNetworkBinding(RouteHost& host, const platform::NetworkState& state);

// Nearby: the viewer finds the advertised service on the local network and pairs with the code
// it scanned. One viewer per pairing key: when it leaves, sharing stops.
class NearbyRoute final : public Route {
 public:
  NearbyRoute(RouteHost& host, std::shared_ptr<const platform::NetworkState> networkState);

  Access access() const override { return Access::nearby; }
  std::optional<Binding> prepare() override;
  void listenerReady(std::optional<std::uint16_t>) override {}
  std::optional<std::string_view> readyDetail() const override;
  void adopted() override;
  void viewerLeft() override;
  std::string pairingCode() const override;
  void stop() override { stopped_ = true; }

 private:
  RouteHost& host_;
  std::shared_ptr<const platform::NetworkState> networkState_;
  bool stopped_ = false;
};

}  // namespace tessline::pairing
