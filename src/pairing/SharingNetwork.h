#pragma once

#include <optional>
#include <string>

#include "platform/NetworkState.h"

namespace tessline::pairing {

// The Mac's primary local network: the Nearby and Apple Account routes listen on `address`, and
// the network watch stops sharing when any field changes.
struct SharingNetwork {
  std::string interface;  // e.g. "wlan0"
  std::string address;    // the interface's first address of the family that gave the result
  std::string signature;  // identity of the attached network: same address elsewhere still differs

  bool operator==(const SharingNetwork&) const = default;

  // IPv4 first, then IPv6. A family whose primary interface is a tunnel (VPN, Tailscale), or that
  // names no service or no address, gives way to the next. The signature falls back to the router
  // and then to the service identifier.
  static std::optional<SharingNetwork> current(const platform::NetworkState& state);
};

// Interfaces of VPNs and of Tailscale: utun*, tun*, tailscale*, wg*. Never the primary network.
bool isTunnelInterface(const std::string& name);

}  // namespace tessline::pairing
