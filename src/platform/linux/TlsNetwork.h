#pragma once

#include "platform/MainLoop.h"
#include "platform/Network.h"

namespace tessline::platform::desktop {

// The network on Linux: TLS 1.2 pre-shared-key listeners and clients through OpenSSL on
// non-blocking sockets watched by Qt's event loop, and plain TCP clients and listeners. Everything it makes
// lives on `loop`'s thread and posts to `loop`, which must outlive all of it.
//
// Where the macOS stack prohibits cellular interfaces, this one refuses to listen on an address
// of a mobile broadband (WWAN) interface; nothing else differs on Linux.
class TlsNetwork final : public Network {
 public:
  explicit TlsNetwork(MainLoop& loop) : loop_(loop) {}

  Result<std::shared_ptr<Listener>> makeListener(const TransportParameters& parameters) override;
  std::shared_ptr<Connection> makeTlsClient(const std::string& host, std::uint16_t port,
                                            const TransportParameters& parameters) override;
  std::shared_ptr<Connection> makePlainClient(const std::string& host, std::uint16_t port) override;
  Result<std::shared_ptr<Listener>> makePlainListener(const std::string& address) override;

 private:
  MainLoop& loop_;
};

}  // namespace tessline::platform::desktop
