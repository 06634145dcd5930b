#include "pairing/NetworkWatch.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "pairing/NetworkEnvironment.h"

namespace tessline::pairing {
namespace {

// The text to stop sharing with, or none while the network still matches.
std::optional<std::string_view> findChange(const platform::NetworkState& state,
                                           const CapturedNetwork& captured) {
  if (captured.sharingNetwork && SharingNetwork::current(state) != captured.sharingNetwork)
    return texts::localNetworkChanged;
  if (captured.usbAddress && usbHotspotAddress(state) != captured.usbAddress)
    return texts::usbNetworkDisconnected;
  if (captured.tailscaleAddress) {
    const auto addresses = tailscaleAddresses(state);
    if (std::find(addresses.begin(), addresses.end(), *captured.tailscaleAddress) == addresses.end())
      return texts::tailscaleChanged;
  }
  return std::nullopt;
}

}  // namespace

platform::TaskHandle startNetworkWatch(platform::MainLoop& loop, const platform::NetworkState& state,
                                       CapturedNetwork captured, std::function<bool()> stillCurrent,
                                       std::function<void(std::string_view detail)> changed) {
  // The tick cancels its own timer after reporting, so one change is reported once even if the
  // owner does not stop the watch at once.
  auto self = std::make_shared<platform::TaskHandle>();  // the timer's own handle, set below
  *self = loop.every(platform::seconds(1.0), [&state, captured = std::move(captured),
                                               stillCurrent = std::move(stillCurrent),
                                               changed = std::move(changed),
                                               self] {
    if (!stillCurrent()) return;
    const auto detail = findChange(state, captured);
    if (!detail) return;
    self->cancel();
    changed(*detail);
  });
  return *self;
}

}  // namespace tessline::pairing
