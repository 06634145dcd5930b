#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/NetworkState.h"

namespace tessline::pairing {

// The canonical form of `text` when it is a Tailscale address (100.64.0.0/10, or
// fd7a:115c:a1e0::/48 in compressed lower-case form); none otherwise. A zoned IPv6 text ("%…")
// never is one.
std::optional<std::string> tailscaleAddress(std::string_view text);

// 10/8, 172.16/12, 192.168/16 and link-local 169.254/16, given as dotted decimal text.
bool isPrivateIPv4(std::string_view text);

// The machine's Tailscale addresses on up, point-to-point interfaces, without duplicates: every
// IPv4 text before every IPv6 text, each group in plain text order. The first one is the
// Tailscale route's address.
std::vector<std::string> tailscaleAddresses(const platform::NetworkState& state);

// The first private IPv4 address, in the system's order, on an attached iPhone or iPad hotspot
// interface; none when there is none. The USB route's address.
std::optional<std::string> usbHotspotAddress(const platform::NetworkState& state);

}  // namespace tessline::pairing
