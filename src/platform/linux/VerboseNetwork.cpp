/*
 * Wraps a network, a service advertiser and a WebSocket client so that what happens to them is
 * also told as text lines through a `VerboseLine`. The wrappers pass calls and results on
 * unchanged and put themselves between the inner object and its owner, taking the inner callbacks
 * first and the owner's after. Connections and listeners get their callbacks in `watch()`, which
 * has to run once a shared_ptr owns the wrapper. Flags keep each connection or socket to one
 * opening and one ending line. They have no lock, so calls and inner reports belong on one thread.
 */
#include "platform/linux/VerboseNetwork.h"

#include <algorithm>
#include <utility>

namespace tessline::platform::desktop {
namespace {

using platform::Connection;
using platform::Listener;

// Only an IPv6 address holds a colon, so that decides the brackets: "::1" and 443 give
// "[::1]:443", "relay" and 443 give "relay:443".
std::string withPort(const std::string& address, std::uint16_t port) {
  const bool v6 = address.find(':') != std::string::npos;
  return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

// The tail of a line: ": " and the description, or nothing, so callers can append it without
// asking whether there is an error.
std::string because(const std::optional<Error>& error) { return error ? ": " + error->description : std::string(); }

// One connection, told as it goes. `who` names the peer for the lines ("connection from ADDRESS",
// "TLS connection to HOST:PORT"); an `incoming` one that we close before its handshake ended was
// refused.
class VerboseConnection final : public Connection, public std::enable_shared_from_this<VerboseConnection> {
 public:
  VerboseConnection(std::shared_ptr<Connection> inner, std::string who, bool incoming, VerboseLine log)
      : inner_(std::move(inner)), who_(std::move(who)), incoming_(incoming), log_(std::move(log)) {}

  // After construction: the inner connection's reports come through here.
  void watch() {
    // The inner connection is owned by this one, so its handler holds only a weak reference; a
    // strong one would be a cycle that keeps both alive. Reports that come after the wrapper is
    // gone are dropped.
    inner_->setStateHandler([weak = weak_from_this()](State state, std::optional<Error> error) {
      if (auto self = weak.lock()) self->stateChanged(state, std::move(error));
    });
  }

  std::uint64_t id() const override { return inner_->id(); }
  State state() const override { return inner_->state(); }
  // Kept here: passed on to the inner connection, it would take the place of the handler `watch()`
  // installed.
  void setStateHandler(StateHandler handler) override { handler_ = std::move(handler); }
  void start() override { inner_->start(); }
  void receive(std::size_t length, ReceiveCompletion completion) override {
    inner_->receive(length, std::move(completion));
  }
  void receiveSome(std::size_t maxLength, ReceiveCompletion completion) override {
    inner_->receiveSome(maxLength, std::move(completion));
  }
  void send(ByteChain data, SendCompletion completion) override { inner_->send(std::move(data), std::move(completion)); }
  void cancel() override {
    // Told now and not on the `cancelled` report, which `stateChanged` would word as a failed
    // handshake when none was done. Setting `ended_` first silences that later report, though the
    // owner's handler still gets it.
    if (!ended_) {
      ended_ = true;
      log_(who_ + (handshakeDone_ ? " closed" : incoming_ ? " refused" : " closed before its handshake ended"));
    }
    inner_->cancel();
  }
  std::string remoteAddress() const override { return inner_->remoteAddress(); }

 private:
  void stateChanged(State state, std::optional<Error> error) {
    // `ready` stands for the end of the handshake, for plain TCP clients too. The flag also picks
    // the wording of the end: "failed" with the reason after it, "handshake failed" before it.
    if (state == State::ready && !handshakeDone_) {
      handshakeDone_ = true;
      log_(who_ + ": handshake done");
    } else if ((state == State::failed || state == State::cancelled) && !ended_) {
      ended_ = true;
      if (handshakeDone_) log_(who_ + (state == State::failed ? " failed" + because(error) : " closed"));
      else log_(who_ + ": handshake failed" + because(error));
    }
    // Comes last, so the line is out before whatever the owner does in answer, such as a cancel
    // with its own line.
    if (handler_) handler_(state, std::move(error));
  }

  std::shared_ptr<Connection> inner_;
  std::string who_;
  bool incoming_;
  VerboseLine log_;
  StateHandler handler_;
  bool handshakeDone_ = false;
  bool ended_ = false;
};

// `inner` must not be null, as `watch()` uses it at once. That call cannot move into the
// constructor: `weak_from_this()` is empty until make_shared has returned.
std::shared_ptr<Connection> told(std::shared_ptr<Connection> inner, std::string who, bool incoming,
                                 const VerboseLine& log) {
  auto connection = std::make_shared<VerboseConnection>(std::move(inner), std::move(who), incoming, log);
  connection->watch();
  return connection;
}

class VerboseListener final : public Listener, public std::enable_shared_from_this<VerboseListener> {
 public:
  VerboseListener(std::shared_ptr<Listener> inner, std::string address, std::string kind, VerboseLine log)
      : inner_(std::move(inner)), address_(std::move(address)), kind_(std::move(kind)), log_(std::move(log)) {}

  void watch() {
    std::weak_ptr<VerboseListener> weak = weak_from_this();
    inner_->setStateHandler([weak](State state, std::optional<Error> error) {
      if (auto self = weak.lock()) self->stateChanged(state, std::move(error));
    });
    inner_->setNewConnectionHandler([weak](std::shared_ptr<Connection> connection) {
      auto self = weak.lock();
      // Nobody is left to take the connection, so it is closed here and not left to its last
      // reference.
      if (!self) return connection->cancel();
      self->accepted(std::move(connection));
    });
  }

  void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }
  void setNewConnectionHandler(ConnectionHandler handler) override { connectionHandler_ = std::move(handler); }
  void start() override { inner_->start(); }
  // Unlike a connection, a listener says nothing here: "stopped listening" comes with the
  // `cancelled` report, and not at all if the wrapper is dropped before that arrives.
  void cancel() override { inner_->cancel(); }
  std::optional<std::uint16_t> port() const override { return inner_->port(); }

 private:
  void stateChanged(State state, std::optional<Error> error) {
    switch (state) {
      case State::ready:
        // The port is asked for only now because the system may choose it when listening begins;
        // if the inner listener still has none, the line shows 0.
        log_(kind_ + " listening on " + withPort(address_, inner_->port().value_or(0)));
        break;
      case State::waiting: log_(kind_ + " waiting for the network" + because(error)); break;
      case State::failed: log_(kind_ + " could not listen on " + address_ + because(error)); break;
      case State::cancelled: log_(kind_ + " stopped listening"); break;
      case State::setup: break;
    }
    if (stateHandler_) stateHandler_(state, std::move(error));
  }

  void accepted(std::shared_ptr<Connection> connection) {
    // Read before the connection is moved into its wrapper; the same text then opens every line
    // about this peer.
    const std::string peer = connection->remoteAddress();
    const std::string who = "connection from " + (peer.empty() ? std::string("an unknown address") : peer);
    log_(who + " accepted");
    auto verbose = told(std::move(connection), who, true, log_);
    // `watch()` always gives the inner listener a handler, so it cannot notice that the owner set
    // none; that case is settled here. Cancelling through the wrapper also gives the "refused"
    // line.
    if (!connectionHandler_) return verbose->cancel();
    connectionHandler_(std::move(verbose));
  }

  std::shared_ptr<Listener> inner_;
  std::string address_;
  std::string kind_;
  VerboseLine log_;
  StateHandler stateHandler_;
  ConnectionHandler connectionHandler_;
};

Result<std::shared_ptr<Listener>> toldListener(Result<std::shared_ptr<Listener>> made, const std::string& address,
                                               const std::string& kind, const VerboseLine& log) {
  // A failure is told and returned as it came, without a wrapper.
  if (!made) {
    log(kind + " could not be made: " + made.error().description);
    return made;
  }
  auto listener = std::make_shared<VerboseListener>(std::move(*made), address, kind, log);
  listener->watch();
  return std::shared_ptr<Listener>(std::move(listener));
}

class VerboseNetwork final : public Network {
 public:
  VerboseNetwork(std::shared_ptr<Network> inner, VerboseLine log)
      : inner_(std::move(inner)), log_(std::move(log)) {}

  Result<std::shared_ptr<Listener>> makeListener(const TransportParameters& parameters) override {
    // Only the lines use "*"; the inner network gets the parameters as they are.
    const std::string address = parameters.requiredLocalAddress.empty() ? "*" : parameters.requiredLocalAddress;
    return toldListener(inner_->makeListener(parameters), address, "TLS listener", log_);
  }
  std::shared_ptr<Connection> makeTlsClient(const std::string& host, std::uint16_t port,
                                            const TransportParameters& parameters) override {
    log_("TLS connection to " + withPort(host, port));
    return told(inner_->makeTlsClient(host, port, parameters), "TLS connection to " + withPort(host, port), false,
                log_);
  }
  std::shared_ptr<Connection> makePlainClient(const std::string& host, std::uint16_t port) override {
    log_("TCP connection to " + withPort(host, port));
    return told(inner_->makePlainClient(host, port), "TCP connection to " + withPort(host, port), false, log_);
  }
  Result<std::shared_ptr<Listener>> makePlainListener(const std::string& address) override {
    return toldListener(inner_->makePlainListener(address), address, "TCP listener", log_);
  }

 private:
  std::shared_ptr<Network> inner_;
  VerboseLine log_;
};

class VerboseAdvertiser final : public ServiceAdvertiser {
 public:
  VerboseAdvertiser(std::shared_ptr<ServiceAdvertiser> inner, VerboseLine log)
      : inner_(std::move(inner)), log_(std::move(log)) {}

  ObserverToken advertise(const std::string& type, const std::string& name, const std::string& address,
                                    std::uint16_t port) override {
    const std::string what = type + " on " + withPort(address, port);
    log_("advertising " + what);
    auto token = std::make_shared<ObserverToken>(inner_->advertise(type, name, address, port));
    // The closure copies the text and the log, so the withdrawal can be told after this advertiser
    // is gone. The shared_ptr keeps the closure copyable whether or not the token is.
    return ObserverToken([token, what, log = log_] {
      token->cancel();
      log("withdrew " + what);
    });
  }

 private:
  std::shared_ptr<ServiceAdvertiser> inner_;
  VerboseLine log_;
};

class VerboseWebSocket final : public WebSocket {
 public:
  VerboseWebSocket(std::shared_ptr<WebSocket> inner, std::string who, VerboseLine log)
      : inner_(std::move(inner)), who_(std::move(who)), log_(std::move(log)) {}

  void resume() override {
    log_(who_ + " opening");
    inner_->resume();
  }
  void receive(ReceiveCompletion completion) override {
    // The first message says the opening handshake went through; the first error ends it.
    inner_->receive([this, alive = alive_, completion = std::move(completion)](Result<Message> message) {
      // The completion may run after this object is gone, so `*alive` has to be tested before any
      // member is touched. The caller's completion runs either way.
      if (*alive && !ended_) {
        if (!message) {
          ended_ = true;
          log_(who_ + (opened_ ? " ended: " : " failed to open: ") + message.error().description);
        } else if (!opened_) {
          opened_ = true;
          log_(who_ + " open");
        }
      }
      // Last on purpose: it may drop the final reference to this object, and nothing after it uses
      // a member.
      completion(std::move(message));
    });
  }
  void send(Bytes data, Completion completion) override { inner_->send(std::move(data), std::move(completion)); }
  void sendPing(Completion completion) override { inner_->sendPing(std::move(completion)); }
  void cancel(std::uint16_t closeCode) override {
    // Set before the inner cancel, so the errors that pending receives then get are not told as a
    // second ending.
    if (!ended_) {
      ended_ = true;
      log_(who_ + " closed");
    }
    inner_->cancel(closeCode);
  }
  // Completions still waiting hold their own reference to the flag, so it outlives this object and
  // tells them to leave the members alone.
  ~VerboseWebSocket() override { *alive_ = false; }

 private:
  std::shared_ptr<WebSocket> inner_;
  std::string who_;
  VerboseLine log_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool opened_ = false;
  bool ended_ = false;
};

// "wss://HOST:PORT" of a request's address: the path and query stay out of the lines.
std::string origin(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return "a WebSocket";
  // Without a path, query or fragment the search gives npos, the largest value, and min turns it
  // into the length of the text.
  const auto end = std::min(url.find_first_of("/?#", scheme + 3), url.size());
  // Nor any user and password before the host.
  const auto at = url.rfind('@', end);
  const auto host = at != std::string::npos && at > scheme ? at + 1 : scheme + 3;
  return url.substr(0, scheme + 3) + url.substr(host, end - host);
}

class VerboseWebSocketClient final : public WebSocketClient {
 public:
  VerboseWebSocketClient(std::shared_ptr<WebSocketClient> inner, VerboseLine log)
      : inner_(std::move(inner)), log_(std::move(log)) {}

  std::shared_ptr<WebSocket> make(const WebSocketRequest& request) override {
    return std::make_shared<VerboseWebSocket>(inner_->make(request), "WebSocket to " + origin(request.url), log_);
  }

 private:
  std::shared_ptr<WebSocketClient> inner_;
  VerboseLine log_;
};

}  // namespace

// `log` is copied into every connection and listener made later and called without a check: it
// must be callable, and what it refers to must outlive them all.
std::shared_ptr<Network> verboseNetwork(std::shared_ptr<Network> network, VerboseLine log) {
  return std::make_shared<VerboseNetwork>(std::move(network), std::move(log));
}

std::shared_ptr<ServiceAdvertiser> verboseAdvertiser(std::shared_ptr<ServiceAdvertiser> advertiser,
                                                               VerboseLine log) {
  return std::make_shared<VerboseAdvertiser>(std::move(advertiser), std::move(log));
}

std::shared_ptr<WebSocketClient> verboseWebSockets(std::shared_ptr<WebSocketClient> client, VerboseLine log) {
  return std::make_shared<VerboseWebSocketClient>(std::move(client), std::move(log));
}

}  // namespace tessline::platform::desktop
