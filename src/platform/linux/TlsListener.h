#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/MainLoop.h"
#include "platform/Network.h"
#include "platform/linux/TlsContext.h"
#include "platform/linux/TlsSockets.h"

class QSocketNotifier;

namespace tessline::platform::desktop {

// A TLS pre-shared-key listener on one local address with a system-chosen port. Each socket TCP
// accepts gets the listener's socket options at once and is handed to the new-connection handler
// in the `preparing` state, before any TLS byte is read: the owner limits and times out
// connections that have not finished their handshake. With no handler set, it is closed.
//
// States: `ready` once listening (the port is known); `failed` with the system's description when
// the socket cannot be bound or listen (an address that is not this machine's: "Cannot assign
// requested address"), or when cellular interfaces are prohibited and the address is on a mobile
// broadband (WWAN) interface; `waiting` with "Network is down" when it starts while the interface
// holding the address is down or has no link (checked every second, then `ready`; later changes
// of the network are the network watch's business); `cancelled` after `cancel()`. Reports are
// posted to the loop.
class TlsListener final : public Listener, public std::enable_shared_from_this<TlsListener> {
 public:
  // Fails only for parameters that can never work (a malformed address, no key, unknown suites).
  static Result<std::shared_ptr<TlsListener>> make(MainLoop& loop, const TransportParameters& parameters);
  // The same without TLS: its connections are plain TCP, ready once started.
  static Result<std::shared_ptr<TlsListener>> makePlain(MainLoop& loop, const std::string& address);

  ~TlsListener() override;
  TlsListener(const TlsListener&) = delete;
  TlsListener& operator=(const TlsListener&) = delete;

  void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }
  void setNewConnectionHandler(ConnectionHandler handler) override { connectionHandler_ = std::move(handler); }
  void start() override;
  void cancel() override;
  std::optional<std::uint16_t> port() const override { return port_; }

  State state() const { return state_; }

 private:
  struct Token {};

 public:
  TlsListener(Token, MainLoop& loop, SocketAddress address, SocketOptions options, bool prohibitCellular,
              std::shared_ptr<TlsContext> context);

 private:
  void checkNetwork();
  void becomeReady();
  void acceptAll();
  void pauseAccepting();
  void finish(State state, std::optional<Error> error);
  void setState(State state, std::optional<Error> error = std::nullopt);

  MainLoop& loop_;
  const SocketAddress address_;
  const SocketOptions options_;
  const bool prohibitCellular_;
  std::shared_ptr<TlsContext> context_;
  StateHandler stateHandler_;
  ConnectionHandler connectionHandler_;
  State state_ = State::setup;
  std::optional<std::uint16_t> port_;
  int descriptor_ = -1;
  std::unique_ptr<QSocketNotifier> acceptNotifier_;
  bool inActivation_ = false;
  TaskHandle networkWatch_;
  TaskHandle acceptPause_;
};

}  // namespace tessline::platform::desktop
