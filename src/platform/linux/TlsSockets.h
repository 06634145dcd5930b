#pragma once

#include <optional>
#include <string>
#include <vector>

#include <sys/socket.h>

#include "platform/Network.h"
#include "platform/Result.h"

// Socket helpers shared by the TLS listener and connections.
namespace tessline::platform::desktop {

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  int family() const { return storage.ss_family; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

struct SocketOptions {
  bool noDelay = true;
  std::optional<KeepAlive> keepAlive;  // none: leave the system's default (off)
};

// The system's description of an errno value ("Cannot assign requested address").
Error systemError(int number);

// Sets no-delay and, exactly when asked, keep-alive with its idle time, interval and count.
std::optional<Error> applySocketOptions(int descriptor, const SocketOptions& options);

// A numeric IPv4 or IPv6 address (with an optional "%scope") and a port; nothing for a name.
std::optional<SocketAddress> numericAddress(const std::string& text, std::uint16_t port);
// Every address `host` resolves to (numeric or a name; names block while they resolve).
Result<std::vector<SocketAddress>> resolve(const std::string& host, std::uint16_t port);

// The address part as text ("127.0.0.1", "fe80::1%eth0"); empty when it has none.
std::string addressText(const SocketAddress& address);
SocketAddress localAddressOf(int descriptor);
SocketAddress peerAddressOf(int descriptor);
std::uint16_t portOf(const SocketAddress& address);

struct InterfaceInfo {
  std::string name;
  bool running = false;  // up, with its link established
};
// The interface that holds `address`, if any.
std::optional<InterfaceInfo> interfaceHolding(const SocketAddress& address);
// A mobile broadband (WWAN) interface: the Linux counterpart of a cellular one.
bool isCellularInterface(const std::string& name);

}  // namespace tessline::platform::desktop
