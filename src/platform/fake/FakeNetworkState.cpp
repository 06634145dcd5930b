/*
 * Answers network queries from fields a test sets directly, bumping a `mutable` counter on each
 * read so that even const queries leave a trace.
 */
#include "platform/fake/FakeNetworkState.h"

#include <utility>

namespace tessline::platform::fake {

std::optional<NetworkState::PrimaryService> FakeNetworkState::primaryService(AddressFamily family) const {
  ++primaryServiceReads;
  return family == AddressFamily::ipv4 ? ipv4 : ipv6;
}

std::vector<std::string> FakeNetworkState::hotspotInterfaces() const {
  ++hotspotReads;
  return hotspots;
}

std::vector<NetworkState::InterfaceAddress> FakeNetworkState::interfaceAddresses() const {
  ++addressReads;
  return addresses;
}

void FakeNetworkState::addAddress(std::string interface, std::string address, bool up, bool pointToPoint) {
  // Text with a colon counts as ipv6 and all other text, even empty, as ipv4. This has to be
  // worked out before `address` is moved from below.
  const auto family = address.find(':') == std::string::npos ? AddressFamily::ipv4 : AddressFamily::ipv6;
  addresses.push_back(InterfaceAddress{
      .interface = std::move(interface),
      .family = family,
      .address = std::move(address),
      .up = up,
      .pointToPoint = pointToPoint,
      .loopback = false,
  });
}

}  // namespace tessline::platform::fake
