#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tessline::platform {

enum class AddressFamily { ipv4, ipv6 };

// The machine's network configuration as the system reports it, unfiltered: which interface
// carries each family's default traffic, which interfaces belong to an attached iPhone or iPad
// hotspot, and every interface address. The rules that turn these into a route's address live in
// the core (pairing/). Main loop only; every call answers as the system has it then,
// synchronously and briefly (the network watch asks once a second). An implementation may keep
// what it read until the system announces a change; no answer depends on earlier calls.
class NetworkState {
 public:
  // The service that carries a family's default traffic. An empty text means the system named
  // none; the core then looks at the next family.
  struct PrimaryService {
    std::string interface;                        // e.g. "wlan0"; may be a tunnel
    std::string serviceID;                        // stable while the same route serves
    std::vector<std::string> addresses;           // the interface's numeric addresses, system order
    std::optional<std::string> networkSignature;  // identity of the attached network, if known
    std::optional<std::string> router;            // the default router's numeric address, if any
    bool operator==(const PrimaryService&) const = default;
  };

  // One entry of the interface address list. Entries of families other than IPv4 and IPv6 are
  // left out.
  struct InterfaceAddress {
    std::string interface;
    AddressFamily family = AddressFamily::ipv4;
    // Numeric host text (an IPv6 link-local address carries its "%" zone); none when the
    // system could not turn the address into text.
    std::optional<std::string> address;
    bool up = false;
    bool pointToPoint = false;
    bool loopback = false;
    bool operator==(const InterfaceAddress&) const = default;
  };

  virtual ~NetworkState() = default;

  // The primary service of `family`; none when the family has no default route.
  virtual std::optional<PrimaryService> primaryService(AddressFamily family) const = 0;
  // Names of the interfaces an attached iPhone or iPad provides (Personal Hotspot over a cable),
  // in no particular order.
  virtual std::vector<std::string> hotspotInterfaces() const = 0;
  // Every IPv4 and IPv6 address of every interface, in the system's order.
  virtual std::vector<InterfaceAddress> interfaceAddresses() const = 0;
};

}  // namespace tessline::platform
