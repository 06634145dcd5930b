/*
 * Wraps the system's socket, name lookup and interface calls for the listener and connections.
 * Addresses travel as `SocketAddress` values: lookups and descriptor queries produce them, while
 * the text, port and interface helpers consume them. A length of 0 marks an address that could not
 * be obtained.
 */
#include "platform/linux/TlsSockets.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

namespace tessline::platform::desktop {
namespace {

// Compares the host part only; ports play no role. An interface entry may have no address at all,
// hence the null check.
bool sameHost(const sockaddr* interfaceAddress, const SocketAddress& address) {
  if (!interfaceAddress || interfaceAddress->sa_family != address.family()) return false;
  if (address.family() == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(interfaceAddress);
    const auto* b = reinterpret_cast<const sockaddr_in*>(address.get());
    return a->sin_addr.s_addr == b->sin_addr.s_addr;
  }
  if (address.family() == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(interfaceAddress);
    const auto* b = reinterpret_cast<const sockaddr_in6*>(address.get());
    // A link-local address can exist on several interfaces, and the scope tells them apart.
    // Without a scope in `address`, fe80::1 matches whichever interface has it; with scope 2, only
    // interface 2 does.
    return std::memcmp(&a->sin6_addr, &b->sin6_addr, sizeof a->sin6_addr) == 0 &&
           (b->sin6_scope_id == 0 || a->sin6_scope_id == b->sin6_scope_id);
  }
  return false;
}

// Shared by the numeric and the name lookups, which differ only in `flags`. A success holds at
// least one address, so callers may take `front()` unchecked.
Result<std::vector<SocketAddress>> lookUp(const std::string& host, std::uint16_t port, int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo would list the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  // Only EAI_SYSTEM leaves its reason in errno; the other codes have their own texts.
  if (status != 0) return Error{status == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(status)};
  // Frees the list on every return below; the entries are copied by then.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, ::freeaddrinfo);
  std::vector<SocketAddress> addresses;
  for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
    if (entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress address;
    std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
    address.length = entry->ai_addrlen;
    addresses.push_back(address);
  }
  if (addresses.empty()) return Error{::gai_strerror(EAI_NONAME)};
  return addresses;
}

}  // namespace

Error systemError(int number) { return Error{std::strerror(number)}; }

// Stops at the first option the system refuses, so errno still belongs to that call; options set
// before it stay set. With `noDelay` false the socket is left as it was, not switched back.
std::optional<Error> applySocketOptions(int descriptor, const SocketOptions& options) {
  const auto set = [descriptor](int level, int name, int value) {
    return ::setsockopt(descriptor, level, name, &value, sizeof value) == 0;
  };
  if (options.noDelay && !set(IPPROTO_TCP, TCP_NODELAY, 1)) return systemError(errno);
  if (options.keepAlive) {
    const KeepAlive& keepAlive = *options.keepAlive;
    // Linux counts the idle time and interval in seconds. With idle 10, interval 5 and count 3, a
    // silent peer is given up after about 10 + 3 × 5 = 25 seconds.
    if (!set(SOL_SOCKET, SO_KEEPALIVE, 1) ||
        !set(IPPROTO_TCP, TCP_KEEPIDLE, static_cast<int>(keepAlive.idle.count())) ||
        !set(IPPROTO_TCP, TCP_KEEPINTVL, static_cast<int>(keepAlive.interval.count())) ||
        !set(IPPROTO_TCP, TCP_KEEPCNT, keepAlive.count))
      return systemError(errno);
  }
  return std::nullopt;
}

// AI_NUMERICHOST makes the lookup reject names instead of asking a name server, so this does not
// wait on the network. The reason for a failure is dropped.
std::optional<SocketAddress> numericAddress(const std::string& text, std::uint16_t port) {
  Result<std::vector<SocketAddress>> found = lookUp(text, port, AI_NUMERICHOST);
  if (!found) return std::nullopt;
  return found->front();
}

Result<std::vector<SocketAddress>> resolve(const std::string& host, std::uint16_t port) {
  if (auto numeric = numericAddress(host, port)) return std::vector<SocketAddress>{*numeric};
  // AI_ADDRCONFIG leaves out address families for which this machine has no address configured.
  return lookUp(host, port, AI_ADDRCONFIG);
}

std::string addressText(const SocketAddress& address) {
  char host[NI_MAXHOST];
  if (address.length == 0 ||
      ::getnameinfo(address.get(), address.length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
    return {};
  std::string text = host;
  // An IPv4 peer on a dual-stack socket shows as itself, not as ::ffff:a.b.c.d.
  if (text.rfind("::ffff:", 0) == 0 && text.find('.') != std::string::npos) text.erase(0, 7);
  return text;
}

SocketAddress localAddressOf(int descriptor) {
  SocketAddress address;
  // The length goes in as the room available and comes back as the size of the address.
  address.length = sizeof address.storage;
  if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address.storage), &address.length) != 0)
    address.length = 0;
  return address;
}

// Also gives length 0 for a socket that is not connected, which `addressText` turns into an empty
// text.
SocketAddress peerAddressOf(int descriptor) {
  SocketAddress address;
  address.length = sizeof address.storage;
  if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&address.storage), &address.length) != 0)
    address.length = 0;
  return address;
}

// Ports are stored in network byte order: 8080 is the bytes 1F 90, which ntohs turns back into
// 8080. Other families, including an unset address, give 0.
std::uint16_t portOf(const SocketAddress& address) {
  if (address.family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(address.get())->sin_port);
  if (address.family() == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(address.get())->sin6_port);
  return 0;
}

// Walks one entry per interface address and takes the first match. Nothing is returned both when
// no interface matches and when the list cannot be read.
std::optional<InterfaceInfo> interfaceHolding(const SocketAddress& address) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owned(list, ::freeifaddrs);
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!sameHost(entry->ifa_addr, address)) continue;
    // IFF_UP says the interface is enabled, IFF_RUNNING that it is operational; an enabled port
    // with its cable unplugged has only the first.
    const bool running = (entry->ifa_flags & IFF_UP) && (entry->ifa_flags & IFF_RUNNING);
    return InterfaceInfo{entry->ifa_name, running};
  }
  return std::nullopt;
}

bool isCellularInterface(const std::string& name) {
  // The name becomes part of a path below, so one that could lead out of the interface's own
  // directory is refused.
  if (name.empty() || name.find('/') != std::string::npos || name.front() == '.') return false;
  // Kernel WWAN names (wwan0) and systemd's predictable ones (wwp0s20f0u6) start with "ww";
  // modem drivers that keep other names mark the device type.
  if (name.rfind("ww", 0) == 0) return true;
  // If the file cannot be opened, the loop reads nothing and the answer is false.
  std::ifstream uevent("/sys/class/net/" + name + "/uevent");
  std::string line;
  while (std::getline(uevent, line))
    if (line == "DEVTYPE=wwan") return true;
  return false;
}

}  // namespace tessline::platform::desktop
