#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/NetworkState.h"

class QDBusConnection;

namespace tessline::platform::desktop {

// The network state of a Linux machine, read afresh on every call:
// - each family's primary service is its default route in the main table with the lowest
//   metric (<proc>/net/route, <proc>/net/ipv6_route); the route names the interface and the
//   router, and the service is "<interface>" or "<interface> via <router>". The network
//   signature is NetworkManager's active connection on that interface (with the router), when
//   NetworkManager knows one on the system bus; otherwise there is none and the router stands in.
//   The connection is the last one NetworkManager named (NetworkManagerConnections): reading it
//   does not wait on the bus, and a question that fails keeps the last answer.
// - the primary service's addresses are the interface's addresses of that family in the
//   system's order, except that for IPv6 the link-local ones (with their "%" zone, so a
//   listener can bind them) come after all others: a viewer on the network reaches a global or
//   unique-local address without knowing our interface.
// - hotspot interfaces are those bound to the kernel's `ipheth` driver (<sys>/class/net/<if>/
//   device/driver), which serves an iPhone or iPad tethered by cable.
// Tunnels are reported as they are; the core decides that they never carry the local network.
class LinuxNetworkState final : public NetworkState {
 public:
  using AddressLister = std::function<std::vector<InterfaceAddress>()>;
  // An identity of the connection that `interface` is attached to; none when unknown.
  using ConnectionIdentity = std::function<std::optional<std::string>(const std::string& interface)>;

  explicit LinuxNetworkState(std::filesystem::path procRoot = "/proc",
                             std::filesystem::path sysRoot = "/sys",
                             AddressLister addresses = systemInterfaceAddresses,
                             ConnectionIdentity connection = systemConnectionIdentity());

  std::optional<PrimaryService> primaryService(AddressFamily family) const override;
  std::vector<std::string> hotspotInterfaces() const override;
  std::vector<InterfaceAddress> interfaceAddresses() const override;

  // getifaddrs: the IPv4 and IPv6 entries, turned into numeric text as getnameinfo does.
  static std::vector<InterfaceAddress> systemInterfaceAddresses();
  // The UUID of NetworkManager's active connection on `interface`, asked on `bus` without
  // starting NetworkManager and waiting for the answer; none when the bus is not connected,
  // NetworkManager is not there, has no such device or no active connection on it, or a call
  // takes over 250 ms.
  static std::optional<std::string> networkManagerConnection(const QDBusConnection& bus,
                                                             const std::string& interface);
  // NetworkManager's connections on `bus` as NetworkManagerConnections keeps them; the function
  // shares one such object for every interface.
  static ConnectionIdentity networkManagerConnections(const QDBusConnection& bus);
  // The same on the system bus.
  static ConnectionIdentity systemConnectionIdentity();

 private:
  struct DefaultRoute {
    std::string interface;
    std::optional<std::string> router;
  };
  std::optional<DefaultRoute> defaultRoute(AddressFamily family) const;

  std::filesystem::path procRoot_;
  std::filesystem::path sysRoot_;
  AddressLister addresses_;
  ConnectionIdentity connection_;
};

}  // namespace tessline::platform::desktop
