/*
 * Shares over the USB hotspot address: preparation stores that address, the listener's port
 * completes the code, and a departing viewer takes the route offline instead of leaving it open
 * for a return.
 */
#include "pairing/USBRoute.h"

#include "pairing/NetworkEnvironment.h"
#include "pairing/PairingCode.h"
#include "texts/Texts.h"

namespace tessline::pairing {

USBRoute::USBRoute(RouteHost& host, std::shared_ptr<const platform::NetworkState> networkState)
    : host_(host), networkState_(std::move(networkState)) {}

std::optional<Route::Binding> USBRoute::prepare() {
  std::optional<std::string> address = usbHotspotAddress(*networkState_);
  if (!address) {
    host_.setDetail(texts::noUSBHotspot);
    return std::nullopt;
  }
  // Copied before the optional is moved into the watched network below, since the code is built
  // from it later.
  address_ = *address;
  Binding binding;
  binding.localAddress = *address;
  binding.watched = CapturedNetwork{};
  binding.watched->usbAddress = std::move(address);
  return binding;
}

void USBRoute::listenerReady(std::optional<std::uint16_t> port) {
  // Without a port the code stays empty, and a later call can still make it.
  if (usbInvite_.empty() && port) usbInvite_ = makeUSBInvite(address_, *port, host_.key());
}

std::optional<std::string_view> USBRoute::readyDetail() const { return texts::scanCode; }

void USBRoute::adopted() { host_.admitViewer(); }

void USBRoute::viewerLeft() { host_.goOffline(texts::viewerDisconnected, RouteHost::Stop::viewerLeft); }

}  // namespace tessline::pairing
