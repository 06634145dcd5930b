#pragma once

#include <memory>
#include <optional>
#include <string>

#include "pairing/Route.h"
#include "platform/NetworkState.h"

namespace tessline::pairing {

// USB: the viewer reaches the listener on the iPhone's Personal Hotspot link with the code it
// scanned, which names the hotspot address and the listener's port. One viewer per pairing key.
class USBRoute final : public Route {
 public:
  USBRoute(RouteHost& host, std::shared_ptr<const platform::NetworkState> networkState);

  Access access() const override { return Access::usb; }
  std::optional<Binding> prepare() override;
  // Makes the code once per listener, when the listener first has a port.
  void listenerReady(std::optional<std::uint16_t> port) override;
  std::optional<std::string_view> readyDetail() const override;
  void adopted() override;
  void viewerLeft() override;
  // `usbInvite`: empty until the listener is ready, and again once sharing stopped.
  std::string pairingCode() const override { return usbInvite_; }
  void stop() override { usbInvite_.clear(); }

 private:
  RouteHost& host_;
  std::shared_ptr<const platform::NetworkState> networkState_;
  std::string address_;
  std::string usbInvite_;
};

}  // namespace tessline::pairing
