/*
 * Runs sharing over the local network: binds the listener to that network's address, lets the
 * viewer in once it is adopted and takes the host offline when it leaves. prepare looks at the
 * network state at the moment it is called. Once the route is stopped, its pairing code is empty.
 */
#include "pairing/NearbyRoute.h"

#include "pairing/PairingCode.h"
#include "texts/Texts.h"
#include "pairing/SharingNetwork.h"

namespace tessline::pairing {

std::optional<Route::Binding> localNetworkBinding(RouteHost& host, const platform::NetworkState& state) {
  std::optional<SharingNetwork> network = SharingNetwork::current(state);
  if (!network) {
    host.setDetail(texts::noLocalNetwork);
    return std::nullopt;
  }
  Route::Binding binding;
  binding.localAddress = network->address;
  // Fills the optional first, so that the next line has an object to write into.
  binding.watched = CapturedNetwork{};
  // Moved only after its address was copied above; the other order would read a moved-from value.
  binding.watched->sharingNetwork = std::move(network);
  binding.advertise = true;
  return binding;
}

NearbyRoute::NearbyRoute(RouteHost& host, std::shared_ptr<const platform::NetworkState> networkState)
    : host_(host), networkState_(std::move(networkState)) {}

std::optional<Route::Binding> NearbyRoute::prepare() { return localNetworkBinding(host_, *networkState_); }

std::optional<std::string_view> NearbyRoute::readyDetail() const { return texts::scanCode; }

void NearbyRoute::adopted() { host_.admitViewer(); }

void NearbyRoute::viewerLeft() { host_.goOffline(texts::viewerDisconnected, RouteHost::Stop::viewerLeft); }

std::string NearbyRoute::pairingCode() const {
  // A code without a key pairs with nothing.
  if (stopped_ || host_.key().empty()) return {};
  return makeNearbyCode(host_.serviceName(), host_.key());
}

}  // namespace tessline::pairing
