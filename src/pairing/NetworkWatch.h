#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "pairing/SharingNetwork.h"
#include "platform/MainLoop.h"
#include "platform/NetworkState.h"
#include "texts/Texts.h"

namespace tessline::pairing {

// What the start of sharing found for its route; the watch compares the network against it.
// Nearby and Apple Account set `sharingNetwork`, USB `usbAddress`, Tailscale `tailscaleAddress`.
struct CapturedNetwork {
  std::optional<SharingNetwork> sharingNetwork;
  std::optional<std::string> usbAddress;
  std::optional<std::string> tailscaleAddress;
};

// Checks the network once a second on `loop` while sharing runs. Each tick first asks
// `stillCurrent`; when it says no, the tick does nothing. Otherwise, when the network no longer
// matches `captured`, the watch stops itself and calls `changed` once with the text to stop
// sharing with (one of the texts above).
//
// Both callbacks must hold their owner (the host, and the listener the watch was made for)
// weakly: the watch keeps them until it is cancelled. `stillCurrent` answers false once the
// owner or that listener is gone, or the listener is no longer the owner's. `state` must outlive
// the watch. Cancel the returned handle when sharing stops.
platform::TaskHandle startNetworkWatch(platform::MainLoop& loop, const platform::NetworkState& state,
                                       CapturedNetwork captured, std::function<bool()> stillCurrent,
                                       std::function<void(std::string_view detail)> changed);

}  // namespace tessline::pairing
