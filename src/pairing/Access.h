#pragma once

#include <string_view>

namespace tessline::pairing {

// The route the viewer reaches this computer by: Nearby (the local network, found by DNS-SD),
// Apple Account (Handoff between the user's own devices), USB (the iPhone's Personal Hotspot over
// a cable), Remote access (through the relay) and Tailscale (an eight-hour pass).
enum class Access { nearby, account, usb, remote, tailscale };

// The case name: "nearby", "account", "usb", "remote", "tailscale".
constexpr std::string_view toString(Access access) {
  switch (access) {
    case Access::nearby: return "nearby";
    case Access::account: return "account";
    case Access::usb: return "usb";
    case Access::remote: return "remote";
    case Access::tailscale: return "tailscale";
  }
  return {};
}

}  // namespace tessline::pairing
