#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/NetworkState.h"

namespace tessline::platform::fake {

// A network the test writes directly; every read answers from the fields as they stand and is
// counted, so a test can see how often the watch looked.
class FakeNetworkState final : public NetworkState {
 public:
  std::optional<PrimaryService> ipv4;
  std::optional<PrimaryService> ipv6;
  std::vector<std::string> hotspots;
  std::vector<InterfaceAddress> addresses;

  mutable int primaryServiceReads = 0;
  mutable int hotspotReads = 0;
  mutable int addressReads = 0;

  std::optional<PrimaryService> primaryService(AddressFamily family) const override;
  std::vector<std::string> hotspotInterfaces() const override;
  std::vector<InterfaceAddress> interfaceAddresses() const override;

  // Adds an address entry; `up` and `pointToPoint` as given, the family read from the text.
  void addAddress(std::string interface, std::string address, bool up = true, bool pointToPoint = false);
};

}  // namespace tessline::platform::fake
