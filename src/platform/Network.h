#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ByteChain.h"
#include "platform/Bytes.h"
#include "platform/Result.h"

namespace tessline::platform {

enum class TlsVersion { tls12, tls13 };

struct KeepAlive {
  std::chrono::seconds idle{10};      // before the first probe
  std::chrono::seconds interval{3};   // between probes
  int count = 3;                      // unanswered probes that end the connection
  bool operator==(const KeepAlive&) const = default;
};

// Everything a TLS pre-shared-key listener (or client) is built from.
struct TransportParameters {
  TlsVersion minimumVersion = TlsVersion::tls12;
  TlsVersion maximumVersion = TlsVersion::tls12;
  std::vector<std::uint16_t> cipherSuites;  // IANA codes, e.g. 0x00A8
  Bytes preSharedKey;
  std::string preSharedKeyIdentity;
  bool noDelay = true;
  std::optional<KeepAlive> keepAlive;       // none: the system's default (off)
  bool prohibitCellular = true;
  std::string requiredLocalAddress;         // numeric IPv4 or IPv6; empty: any
  std::uint16_t port = 0;                   // 0: the system chooses
  bool operator==(const TransportParameters&) const = default;
};

// One byte stream (TLS or plain TCP). Created and used on the main loop only; every handler and
// completion runs on the main loop, never synchronously inside the call that asked for it.
// After `cancel()` the state becomes `cancelled` and later completions carry an error.
//
// Writes are not buffered without end: a write completes once the transport has taken its bytes
// into its own bounded buffer, so the writes not yet completed are what the peer has not read.
// While bytes wait to be written and the peer takes none of them for `sendStallLimit`, the
// connection fails (state `failed`, every outstanding completion with the error): a peer that
// stopped reading is a broken connection.
class Connection {
 public:
  static constexpr std::chrono::seconds sendStallLimit{30};

  enum class State { setup, preparing, ready, waiting, failed, cancelled };
  using StateHandler = std::function<void(State, std::optional<Error>)>;
  // `data` holds at most the requested length; fewer bytes (or none) means the stream ended or
  // failed. `error` is set on a transport failure.
  using ReceiveCompletion = std::function<void(Bytes data, std::optional<Error> error)>;
  using SendCompletion = std::function<void(std::optional<Error> error)>;

  virtual ~Connection() = default;

  // Stable for the life of the connection, unique within the process.
  virtual std::uint64_t id() const = 0;
  virtual State state() const = 0;
  // Replaces the state handler; it is told every later change.
  virtual void setStateHandler(StateHandler handler) = 0;
  // Begins (or, for an accepted connection, lets the host observe) the handshake. Once.
  virtual void start() = 0;
  // Asks for exactly `length` bytes (length > 0). One read outstanding at a time.
  virtual void receive(std::size_t length, ReceiveCompletion completion) = 0;
  // Asks for whatever has arrived: completes with at least 1 and at most `maxLength` bytes as
  // soon as any are there (maxLength > 0), or with none when the stream ended or failed. Shares
  // the one outstanding read with `receive`.
  virtual void receiveSome(std::size_t maxLength, ReceiveCompletion completion) = 0;
  // Writes one complete message, its pieces in order (they stay unchanged until it completes). Writes complete in the order they were made, each once the
  // transport took all of its bytes (see above).
  virtual void send(ByteChain data, SendCompletion completion) = 0;
  virtual void cancel() = 0;
  // The peer's address as text (for display), empty when unknown.
  virtual std::string remoteAddress() const = 0;
};

// A listener for one sharing run. Main loop only. New connections are handed over in the
// `preparing` state, before their handshake completes; they turn `ready` once it has.
class Listener {
 public:
  enum class State { setup, waiting, ready, failed, cancelled };
  using StateHandler = std::function<void(State, std::optional<Error>)>;
  using ConnectionHandler = std::function<void(std::shared_ptr<Connection>)>;

  virtual ~Listener() = default;

  virtual void setStateHandler(StateHandler handler) = 0;
  virtual void setNewConnectionHandler(ConnectionHandler handler) = 0;
  // Starts listening; the state handler hears `ready` (or `waiting`/`failed`) afterwards.
  virtual void start() = 0;
  // Stops listening and cancels nothing that was already handed over.
  virtual void cancel() = 0;
  // The system-chosen port once ready.
  virtual std::optional<std::uint16_t> port() const = 0;
};

class Network {
 public:
  virtual ~Network() = default;

  // A TLS pre-shared-key server with exactly `parameters`. Fails when they can never be honoured
  // (a malformed address, no key or identity, an unknown suite); an address that is not this
  // machine's, or one taken, shows once started, as the `failed` state with the system's words.
  virtual Result<std::shared_ptr<Listener>> makeListener(const TransportParameters& parameters) = 0;
  // A TLS pre-shared-key client to host:port (the viewer side).
  virtual std::shared_ptr<Connection> makeTlsClient(const std::string& host, std::uint16_t port,
                                                    const TransportParameters& parameters) = 0;
  // A plain TCP connection to host:port (the relay bridge's hop to our own listener).
  virtual std::shared_ptr<Connection> makePlainClient(const std::string& host, std::uint16_t port) = 0;
  // A plain TCP listener on the numeric `address` with a system-chosen port (the relay bridge's
  // loopback end on the viewer's side). Its connections are handed over `preparing` and turn
  // `ready` once started. Fails for an address that is not numeric.
  virtual Result<std::shared_ptr<Listener>> makePlainListener(const std::string& address) = 0;
};

}  // namespace tessline::platform
