/*
 * Answers questions about the machine's network from the route tables under `procRoot_`, the
 * interface links under `sysRoot_` and two functions passed in for addresses and connection
 * identity. `primaryService` joins them: the default route names interface and router, the
 * addresses are filtered by that interface, and the connection's identity goes into the network
 * signature. Routes, hotspots and addresses pass through `kept`, which reuses an earlier read
 * until the kernel's change count moves. The kept values change inside const methods without a
 * lock, so calls must not overlap.
 */
#include "platform/linux/LinuxNetworkState.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <system_error>
#include <utility>

#include <QDBusConnection>

#include "platform/linux/KernelNetworkChanges.h"
#include "platform/linux/NetworkManagerConnections.h"

namespace tessline::platform::desktop {
namespace {

// From <linux/route.h>; the same values mark IPv6 routes.
constexpr unsigned routeUp = 0x0001;
constexpr unsigned routeGateway = 0x0002;
// Marks a route that refuses its traffic; a default route can be one of these.
constexpr unsigned routeReject = 0x0200;

// Succeeds only when the whole text is one number that fits `T`: an empty field, "10x" or a value
// too large fails. In base 16, `from_chars` accepts no 0x prefix.
template <class T>
bool parseNumber(std::string_view text, T& value, int base) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc() && end == text.data() + text.size();
}

std::vector<std::string> fields(const std::string& line) {
  std::istringstream stream(line);
  std::vector<std::string> result;
  for (std::string field; stream >> field;) result.push_back(std::move(field));
  return result;
}

// 32 hex digits, most significant first, as ipv6_route prints an address.
std::optional<std::array<std::uint8_t, 16>> parseIPv6Hex(std::string_view text) {
  if (text.size() != 32) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  // Digits 2i and 2i + 1 make byte i, so a text starting with "fe80" gives 0xfe and 0x80.
  for (std::size_t i = 0; i < 16; ++i)
    if (!parseNumber(text.substr(2 * i, 2), bytes[i], 16)) return std::nullopt;
  return bytes;
}

std::string ipv4Text(std::uint32_t networkOrder) {
  in_addr address{};
  address.s_addr = networkOrder;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

std::string ipv6Text(const std::array<std::uint8_t, 16>& bytes) {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, bytes.data(), text, sizeof text);
  return text;
}

bool isLinkLocalIPv6(const std::string& text) {
  in6_addr address{};
  // `inet_pton` refuses a scope, as in fe80::1%eth0, so the text is cut at the percent sign;
  // without one, `find` gives `npos` and the text stays whole.
  const std::string bare = text.substr(0, text.find('%'));
  return inet_pton(AF_INET6, bare.c_str(), &address) == 1 && IN6_IS_ADDR_LINKLOCAL(&address);
}

// One default route in the running; `router` is empty when the route leads straight onto the link.
struct Candidate {
  std::string interface;
  std::optional<std::string> router;
  std::uint32_t metric = 0;
};

// Lowest metric wins; among equals, the first listed (the kernel's own order).
void consider(std::optional<Candidate>& best, Candidate candidate) {
  if (candidate.interface.empty() || candidate.interface == "lo") return;
  // The strict comparison keeps the earlier of two equals: metrics 600, 100, 100 leave the second
  // route.
  if (!best || candidate.metric < best->metric) best = std::move(candidate);
}

// Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT; addresses are the
// kernel's network-order words printed in hex; metric is decimal.
std::optional<Candidate> ipv4DefaultRoute(std::istream& table) {
  std::optional<Candidate> best;
  std::string line;
  std::getline(table, line);  // header
  while (std::getline(table, line)) {
    const auto f = fields(line);
    std::uint32_t destination = 0, gateway = 0, mask = 0, metric = 0;
    unsigned flags = 0;
    // The size test comes first because it guards the indexes after it. A line that does not parse
    // is passed over and the rest of the table still counts.
    if (f.size() < 8 || !parseNumber(f[1], destination, 16) || !parseNumber(f[2], gateway, 16) ||
        !parseNumber(f[3], flags, 16) || !parseNumber(f[6], metric, 10) || !parseNumber(f[7], mask, 16))
      continue;
    if (destination != 0 || mask != 0 || !(flags & routeUp) || (flags & routeReject)) continue;
    std::optional<std::string> router;
    if ((flags & routeGateway) && gateway != 0) router = ipv4Text(gateway);
    consider(best, {f[0], std::move(router), metric});
  }
  return best;
}

// dest dest_len src src_len next_hop metric refcnt use flags device, all hex.
std::optional<Candidate> ipv6DefaultRoute(std::istream& table) {
  std::optional<Candidate> best;
  std::string line;
  while (std::getline(table, line)) {
    const auto f = fields(line);
    unsigned destinationLength = 0, sourceLength = 0, flags = 0;
    std::uint32_t metric = 0;
    // The metric is hex here, unlike in the IPv4 table: 00000400 means 1024.
    if (f.size() < 10 || !parseNumber(f[1], destinationLength, 16) || !parseNumber(f[3], sourceLength, 16) ||
        !parseNumber(f[5], metric, 16) || !parseNumber(f[8], flags, 16))
      continue;
    const auto destination = parseIPv6Hex(f[0]);
    const auto nextHop = parseIPv6Hex(f[4]);
    if (!destination || !nextHop) continue;
    const bool zero = std::all_of(destination->begin(), destination->end(), [](auto b) { return b == 0; });
    // A source-specific default serves only some of our addresses: not the primary route.
    if (!zero || destinationLength != 0 || sourceLength != 0) continue;
    if (!(flags & routeUp) || (flags & routeReject)) continue;
    std::optional<std::string> router;
    const bool direct = std::all_of(nextHop->begin(), nextHop->end(), [](auto b) { return b == 0; });
    if ((flags & routeGateway) && !direct) router = ipv6Text(*nextHop);
    consider(best, {f[9], std::move(router), metric});
  }
  return best;
}

}  // namespace

LinuxNetworkState::LinuxNetworkState(std::filesystem::path procRoot, std::filesystem::path sysRoot,
                                     AddressLister addresses, ConnectionIdentity connection, bool keepUntilChanged)
    : procRoot_(std::move(procRoot)),
      sysRoot_(std::move(sysRoot)),
      addresses_(std::move(addresses)),
      connection_(std::move(connection)),
      keepUntilChanged_(keepUntilChanged) {}

LinuxNetworkState::~LinuxNetworkState() = default;

std::optional<std::uint64_t> LinuxNetworkState::changeCount() const {
  if (!keepUntilChanged_) return std::nullopt;
  if (!opened_) {
    // Set before the attempt, so a failed open is not tried again; from then on there is no count
    // and nothing is kept.
    opened_ = true;
    changes_ = KernelNetworkChanges::open();
  }
  if (!changes_) return std::nullopt;
  return changes_->count();
}

// Returns the value in `slot` while its count equals the present one, and otherwise reads and
// replaces it. A slot filled at count 7 serves until the count is 8. An empty result, such as no
// default route, is kept like any other.
template <class T, class Read>
T LinuxNetworkState::kept(std::optional<Kept<T>>& slot, Read read) const {
  const std::optional<std::uint64_t> count = changeCount();
  // Without a count nothing would tell when a value is out of date, so each call reads afresh.
  if (!count) return read();
  // A change announced while this reads moves the count after it: the next call reads again.
  if (!slot || slot->count != *count) slot = Kept<T>{*count, read()};
  return slot->value;
}

std::optional<LinuxNetworkState::DefaultRoute> LinuxNetworkState::defaultRoute(AddressFamily family) const {
  // Each family has its own slot, so asking for one does not push out the other's answer.
  auto& slot = family == AddressFamily::ipv4 ? ipv4Route_ : ipv6Route_;
  return kept(slot, [this, family] { return readDefaultRoute(family); });
}

std::optional<LinuxNetworkState::DefaultRoute> LinuxNetworkState::readDefaultRoute(AddressFamily family) const {
  const bool v4 = family == AddressFamily::ipv4;
  std::ifstream table(procRoot_ / "net" / (v4 ? "route" : "ipv6_route"));
  // A table that cannot be opened counts as having no default route.
  if (!table) return std::nullopt;
  auto best = v4 ? ipv4DefaultRoute(table) : ipv6DefaultRoute(table);
  if (!best) return std::nullopt;
  return DefaultRoute{std::move(best->interface), std::move(best->router)};
}

std::optional<NetworkState::PrimaryService> LinuxNetworkState::primaryService(AddressFamily family) const {
  auto route = defaultRoute(family);
  if (!route) return std::nullopt;

  PrimaryService service;
  service.interface = route->interface;
  service.serviceID = route->router ? route->interface + " via " + *route->router : route->interface;
  service.router = route->router;

  // Link-local IPv6 addresses are set aside and appended last, so a wider-reaching address comes
  // first when there is one. Within both groups the listed order stays.
  std::vector<std::string> linkLocal;
  for (auto& entry : interfaceAddresses()) {
    if (entry.interface != route->interface || entry.family != family || !entry.address) continue;
    if (family == AddressFamily::ipv6 && isLinkLocalIPv6(*entry.address))
      linkLocal.push_back(std::move(*entry.address));
    else
      service.addresses.push_back(std::move(*entry.address));
  }
  service.addresses.insert(service.addresses.end(), linkLocal.begin(), linkLocal.end());

  // The connection alone is not enough: one wired profile serves every LAN it is plugged into.
  if (connection_) {
    // Without an identity the signature stays unset. The router alone would not do, since many
    // networks use the same private address for theirs.
    if (auto identity = connection_(route->interface))
      service.networkSignature = route->router ? *identity + " via " + *route->router : *identity;
  }
  return service;
}

std::vector<std::string> LinuxNetworkState::hotspotInterfaces() const {
  return kept(hotspots_, [this] { return readHotspotInterfaces(); });
}

std::vector<std::string> LinuxNetworkState::readHotspotInterfaces() const {
  std::vector<std::string> names;
  std::error_code error;
  // With `error` passed in, a directory that cannot be opened gives an empty range instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(sysRoot_ / "class" / "net", error)) {
    std::error_code linkError;
    // The last part of the link's target names the driver. A virtual interface has no `device`
    // link, so the read fails and it is skipped.
    const auto driver = std::filesystem::read_symlink(entry.path() / "device" / "driver", linkError);
    if (!linkError && driver.filename() == "ipheth") names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified; sorting gives the same list for the same interfaces.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<NetworkState::InterfaceAddress> LinuxNetworkState::interfaceAddresses() const {
  return kept(addressesKept_, [this] { return addresses_ ? addresses_() : std::vector<InterfaceAddress>{}; });
}

std::vector<NetworkState::InterfaceAddress> LinuxNetworkState::systemInterfaceAddresses() {
  std::vector<InterfaceAddress> result;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return result;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // An interface can be listed without an address, and then `ifa_addr` is null.
    if (!entry->ifa_addr || !entry->ifa_name) continue;
    const int family = entry->ifa_addr->sa_family;
    // Leaves out the link-layer entries that `getifaddrs` lists as well.
    if (family != AF_INET && family != AF_INET6) continue;
    InterfaceAddress address;
    address.interface = entry->ifa_name;
    address.family = family == AF_INET ? AddressFamily::ipv4 : AddressFamily::ipv6;
    char host[NI_MAXHOST] = {};
    const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    // The numeric form needs no name lookup. It may add a scope to a link-local IPv6 address,
    // which is what `isLinkLocalIPv6` cuts off. On failure the entry is still listed, without an
    // address, and `primaryService` skips it.
    if (getnameinfo(entry->ifa_addr, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0)
      address.address = host;
    address.up = entry->ifa_flags & IFF_UP;
    address.pointToPoint = entry->ifa_flags & IFF_POINTOPOINT;
    address.loopback = entry->ifa_flags & IFF_LOOPBACK;
    result.push_back(std::move(address));
  }
  freeifaddrs(list);
  return result;
}

LinuxNetworkState::ConnectionIdentity LinuxNetworkState::systemConnectionIdentity() {
  // Made at the first question: the system bus and the kernel's announcements want the
  // application to exist first. The connections go first: they read the kernel's count.
  struct System {
    std::unique_ptr<KernelNetworkChanges> kernel;
    std::unique_ptr<NetworkManagerConnections> connections;
  };
  // `std::function` needs a copyable callable, which the two unique pointers would not allow;
  // through the shared pointer, copies of the function also use one `System`.
  auto system = std::make_shared<System>();
  return [system](const std::string& interface) {
    if (!system->connections) {
      system->kernel = KernelNetworkChanges::open();
      NetworkManagerConnections::KernelChanges count;
      // `count` stays empty when the kernel's socket cannot be had. The raw pointer is valid
      // because `System` owns both ends.
      if (const KernelNetworkChanges* kernel = system->kernel.get()) count = [kernel] { return kernel->count(); };
      system->connections = std::make_unique<NetworkManagerConnections>(QDBusConnection::systemBus(), std::move(count));
    }
    return system->connections->connection(interface);
  };
}

LinuxNetworkState::ConnectionIdentity LinuxNetworkState::networkManagerConnections(const QDBusConnection& bus) {
  // Made at once, unlike in `systemConnectionIdentity`, and without a kernel count; copies of the
  // returned function share it.
  auto connections = std::make_shared<NetworkManagerConnections>(bus);
  return [connections](const std::string& interface) { return connections->connection(interface); };
}

std::optional<std::string> LinuxNetworkState::networkManagerConnection(const QDBusConnection& bus,
                                                                      const std::string& interface) {
  const auto answer = NetworkManagerConnections::askNow(bus, interface);
  // Any other kind of answer comes back as no value, so the caller cannot tell those kinds apart.
  if (answer.kind != NetworkManagerConnections::Answer::Kind::connection) return std::nullopt;
  return answer.uuid;
}

}  // namespace tessline::platform::desktop
