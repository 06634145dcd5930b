/*
 * Chooses the network to share over from the primary services, trying IPv4 before IPv6.
 */
#include "pairing/SharingNetwork.h"

#include <array>

namespace tessline::pairing {

bool isTunnelInterface(const std::string& name) {
  static constexpr std::array<std::string_view, 4> prefixes = {"utun", "tun", "tailscale", "wg"};
  // Matches only at the start of the name, so "utun3" and "wg0" count as tunnels; "tun" alone
  // would not catch "utun3".
  for (std::string_view prefix : prefixes)
    if (name.starts_with(prefix)) return true;
  return false;
}

std::optional<SharingNetwork> SharingNetwork::current(const platform::NetworkState& state) {
  for (auto family : {platform::AddressFamily::ipv4, platform::AddressFamily::ipv6}) {
    const auto service = state.primaryService(family);
    // Moves on to the next family instead of giving up, so a tunnel as the IPv4 primary still
    // leaves IPv6 a chance.
    if (!service || service->interface.empty() || isTunnelInterface(service->interface)) continue;
    if (service->serviceID.empty() || service->addresses.empty()) continue;
    // The signature is the network's own if present, else the router, else the service ID, which
    // the check above has shown is not empty.
    return SharingNetwork{
        .interface = service->interface,
        .address = service->addresses.front(),
        .signature = service->networkSignature.value_or(service->router.value_or(service->serviceID)),
    };
  }
  return std::nullopt;
}

}  // namespace tessline::pairing
