/*
 * Builds the Linux connections and listeners behind the generic network interface. Each method
 * passes the loop and its parameters to a `TlsListener` or `TlsConnection` factory and returns the
 * result as the interface type. Listener failures come back as errors, whereas a client is
 * returned even when its TLS setup fails.
 */
#include "platform/linux/TlsNetwork.h"

#include "platform/linux/TlsConnection.h"
#include "platform/linux/TlsContext.h"
#include "platform/linux/TlsListener.h"

namespace tessline::platform::desktop {

Result<std::shared_ptr<Listener>> TlsNetwork::makeListener(const TransportParameters& parameters) {
  Result<std::shared_ptr<TlsListener>> listener = TlsListener::make(loop_, parameters);
  if (!listener) return listener.error();
  return std::shared_ptr<Listener>(std::move(*listener));
}

// The return type has no room for an error, so a context that cannot be made yields a broken
// connection carrying that error.
std::shared_ptr<Connection> TlsNetwork::makeTlsClient(const std::string& host, std::uint16_t port,
                                                      const TransportParameters& parameters) {
  Result<std::shared_ptr<TlsContext>> context = TlsContext::make(TlsContext::Role::client, parameters);
  if (!context) return TlsConnection::broken(loop_, context.error());
  return TlsConnection::client(loop_, host, port, SocketOptions{parameters.noDelay, parameters.keepAlive},
                               std::move(*context));
}

// Default options still turn no-delay on and leave keep-alive alone.
std::shared_ptr<Connection> TlsNetwork::makePlainClient(const std::string& host, std::uint16_t port) {
  return TlsConnection::client(loop_, host, port, SocketOptions{}, nullptr);
}

Result<std::shared_ptr<Listener>> TlsNetwork::makePlainListener(const std::string& address) {
  Result<std::shared_ptr<TlsListener>> listener = TlsListener::makePlain(loop_, address);
  if (!listener) return listener.error();
  return std::shared_ptr<Listener>(std::move(*listener));
}

}  // namespace tessline::platform::desktop
