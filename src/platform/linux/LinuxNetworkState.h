#pragma once

#include <filesystem>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/NetworkState.h"

class QDBusConnection;

namespace tessline::platform::desktop {

class KernelNetworkChanges;

// The network state of a Linux machine, as the kernel has it at each call:
// - each family's primary service is its default route in the main table with the lowest
//   metric (<proc>/net/route, <proc>/net/ipv6_route); the route names the interface and the
//   router, and the service is "<interface>" or "<interface> via <router>". The network
//   signature is NetworkManager's active connection on that interface (with the router), when
//   NetworkManager knows one on the system bus; otherwise there is none and the router stands in.
//   The connection is the last one NetworkManager named (NetworkManagerConnections): reading it
//   does not wait on the bus, it is asked again only when NetworkManager or the kernel says
//   something changed, and a question that fails keeps the last answer.
// - the primary service's addresses are the interface's addresses of that family in the
//   system's order, except that for IPv6 the link-local ones (with their "%" zone, so a
//   listener can bind them) come after all others: a viewer on the network reaches a global or
//   unique-local address without knowing our interface.
// - hotspot interfaces are those bound to the kernel's `ipheth` driver (<sys>/class/net/<if>/
//   device/driver), which serves an iPhone or iPad tethered by cable.
// Tunnels are reported as they are; the core decides that they never carry the local network.
//
// With `keepUntilChanged`, what was read from the kernel (the default routes, the addresses, the
// hotspot interfaces) is kept until the kernel announces a change of links, addresses or routes
// (KernelNetworkChanges, opened at the first question, once the Qt application runs): the
// network watch asks every second, and a network that stays as it is then costs no system
// call. Without it, or where the announcements cannot be had, every call reads afresh.
class LinuxNetworkState final : public NetworkState {
 public:
  using AddressLister = std::function<std::vector<InterfaceAddress>()>;
  // An identity of the connection that `interface` is attached to; none when unknown.
  using ConnectionIdentity = std::function<std::optional<std::string>(const std::string& interface)>;

  explicit LinuxNetworkState(std::filesystem::path procRoot = "/proc",
                             std::filesystem::path sysRoot = "/sys",
                             AddressLister addresses = systemInterfaceAddresses,
                             ConnectionIdentity connection = systemConnectionIdentity(),
                             bool keepUntilChanged = false);
  ~LinuxNetworkState() override;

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
  std::optional<DefaultRoute> readDefaultRoute(AddressFamily family) const;
  std::vector<std::string> readHotspotInterfaces() const;
  // The kernel's count of announced changes; none: nothing is kept.
  std::optional<std::uint64_t> changeCount() const;

  template <class T>
  struct Kept {
    std::uint64_t count = 0;
    T value;
  };
  template <class T, class Read>
  T kept(std::optional<Kept<T>>& slot, Read read) const;

  std::filesystem::path procRoot_;
  std::filesystem::path sysRoot_;
  AddressLister addresses_;
  ConnectionIdentity connection_;
  bool keepUntilChanged_;
  mutable bool opened_ = false;
  mutable std::unique_ptr<KernelNetworkChanges> changes_;
  mutable std::optional<Kept<std::optional<DefaultRoute>>> ipv4Route_, ipv6Route_;
  mutable std::optional<Kept<std::vector<InterfaceAddress>>> addressesKept_;
  mutable std::optional<Kept<std::vector<std::string>>> hotspots_;
};

}  // namespace tessline::platform::desktop
