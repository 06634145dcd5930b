#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Network.h"
#include "platform/fake/FakeLoop.h"

namespace tessline::platform::fake {

// One in-memory byte stream. The host uses it through `Connection`; the test plays the viewer's
// end through the other operations. Every completion and state report is posted to the loop,
// never run inside the call that caused it. A read of N bytes completes once N bytes are
// buffered (`receiveSome` once any are, with at most N), or early with whatever is buffered (possibly nothing) when the test ends the stream or
// short-completes it. After `cancel()` the state is `cancelled` at once, and every completion that
// runs later (even one already posted) carries an error and no data. Writes complete at once
// unless the test plays a viewer that stopped reading (`stopTaking`).
class FakeConnection final : public Connection, public std::enable_shared_from_this<FakeConnection> {
 public:
  FakeConnection(FakeLoop& loop, std::uint64_t id, State initial, std::string remoteAddress);
  // A connection already `ready`, as a channel gets it.
  static std::shared_ptr<FakeConnection> make(FakeLoop& loop, std::uint64_t id = 1,
                                              State initial = State::ready,
                                              std::string remoteAddress = "127.0.0.1");

  // Connection, the host's end.
  std::uint64_t id() const override { return id_; }
  State state() const override { return state_; }
  void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }
  void start() override;
  void receive(std::size_t length, ReceiveCompletion completion) override;
  void receiveSome(std::size_t maxLength, ReceiveCompletion completion) override;
  void send(ByteChain data, SendCompletion completion) override;
  void cancel() override;
  std::string remoteAddress() const override { return remoteAddress_; }

  // The viewer's end.
  void deliver(const Bytes& bytes);
  void deliver(std::string_view text) { deliver(Bytes(text.begin(), text.end())); }
  // The outstanding read completes now with what is buffered, fewer bytes than asked or none.
  void completeShort();
  // The peer closed its side: the outstanding read and every later one complete with what is
  // buffered, without an error.
  void endStream();
  // The outstanding read and every later one complete with `error` and no data.
  void failReads(Error error);
  // Every later write completes with `error` and writes nothing.
  void failWrites(Error error);
  // The viewer stops reading: later writes are held (neither in `written` nor completed), and
  // once writes have been held for `sendStallLimit` without a `resumeTaking` the connection
  // fails ("Connection timed out"), as a real one does.
  void stopTaking();
  // Every held write is written and completes, in order; later ones complete at once again.
  void resumeTaking();
  std::size_t heldWrites() const { return held_.size(); }
  std::size_t heldBytes() const;
  // Reports `state` (with `error`) to the state handler on the loop; the state changes then.
  // Entering `failed` also fails reads and writes, entering `cancelled` the outstanding read.
  // Nothing changes once `cancelled`.
  void changeState(State state, std::optional<Error> error = std::nullopt);

  // Everything the host wrote, in order, and the same split at the host's write boundaries.
  const Bytes& written() const { return written_; }
  const std::vector<Bytes>& writes() const { return writes_; }
  void clearWritten();
  bool cancelled() const { return cancelCount_ > 0; }
  int cancelCount() const { return cancelCount_; }
  bool started() const { return started_; }
  // The length of the read the host has outstanding (asked and not yet completed).
  std::optional<std::size_t> pendingReceiveLength() const;
  // The length of every read the host asked for, in order.
  const std::vector<std::size_t>& requestedLengths() const { return requestedLengths_; }
  std::size_t buffered() const { return inbound_.size(); }
  // Breaches of the Connection contract by the host (a second read outstanding, a zero-length
  // read, a second start); a correct host leaves this empty.
  const std::vector<std::string>& misuses() const { return misuses_; }

 private:
  void startRead(std::size_t length, bool anyLength, ReceiveCompletion completion);
  void settleRead();
  void postRead(Bytes data, std::optional<Error> error);
  void postWritten(SendCompletion completion, std::optional<Error> error);
  void failHeld(const Error& error);

  FakeLoop& loop_;
  std::uint64_t id_;
  State state_;
  std::string remoteAddress_;
  StateHandler stateHandler_;
  bool started_ = false;
  int cancelCount_ = 0;

  Bytes inbound_;
  bool ended_ = false;
  std::optional<Error> readError_;
  std::optional<Error> writeError_;
  // The host's outstanding read: `waiting` until it can be answered, then posted until it runs.
  std::optional<std::size_t> waitingLength_;
  bool waitingAnyLength_ = false;  // `receiveSome`: any buffered bytes answer it
  ReceiveCompletion waitingCompletion_;
  bool readOutstanding_ = false;

  bool taking_ = true;
  std::vector<std::pair<Bytes, SendCompletion>> held_;
  TaskHandle stallWatch_;

  std::vector<std::size_t> requestedLengths_;
  Bytes written_;
  std::vector<Bytes> writes_;
  std::vector<std::string> misuses_;
};

// A listener the test steers: it reports the states the test chooses and hands over the
// connections the test makes. Reports and hand-overs are posted to the loop.
class FakeListener final : public Listener, public std::enable_shared_from_this<FakeListener> {
 public:
  FakeListener(FakeLoop& loop, TransportParameters parameters,
               std::shared_ptr<std::uint64_t> nextConnectionId);

  // Listener, the host's end.
  void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }
  void setNewConnectionHandler(ConnectionHandler handler) override {
    connectionHandler_ = std::move(handler);
  }
  void start() override;
  void cancel() override;
  std::optional<std::uint16_t> port() const override { return port_; }

  // The test's end.
  void becomeReady(std::uint16_t port);
  void becomeWaiting(Error error);
  void fail(Error error);
  // A new connection in the `preparing` state, handed to the host on the loop if the listener is
  // then still listening (ready). The test drives its handshake with `changeState`.
  std::shared_ptr<FakeConnection> accept(std::string remoteAddress = "127.0.0.1");

  const TransportParameters& parameters() const { return parameters_; }
  // Made by `makePlainListener`: no TLS; `parameters().requiredLocalAddress` is its address.
  bool plain() const { return plain_; }
  void setPlain() { plain_ = true; }
  State state() const { return state_; }
  bool started() const { return started_; }
  bool cancelled() const { return cancelled_; }
  // Every connection `accept` made, handed over or not.
  const std::vector<std::shared_ptr<FakeConnection>>& accepted() const { return accepted_; }

 private:
  void report(State state, std::optional<Error> error, std::optional<std::uint16_t> port);

  FakeLoop& loop_;
  TransportParameters parameters_;
  std::shared_ptr<std::uint64_t> nextConnectionId_;
  StateHandler stateHandler_;
  ConnectionHandler connectionHandler_;
  State state_ = State::setup;
  std::optional<std::uint16_t> port_;
  bool started_ = false;
  bool cancelled_ = false;
  bool plain_ = false;
  std::vector<std::shared_ptr<FakeConnection>> accepted_;
};

// The network seam in memory. It records every listener asked for and every client made; it never
// touches a socket.
class FakeNetwork final : public Network {
 public:
  struct Client {
    std::string host;
    std::uint16_t port = 0;
    std::optional<TransportParameters> parameters;  // none: a plain TCP client
    std::shared_ptr<FakeConnection> connection;
  };

  explicit FakeNetwork(FakeLoop& loop) : loop_(loop) {}

  Result<std::shared_ptr<Listener>> makeListener(const TransportParameters& parameters) override;
  // Clients start in `setup`; `start()` moves them to `preparing`, the test does the rest.
  std::shared_ptr<Connection> makeTlsClient(const std::string& host, std::uint16_t port,
                                            const TransportParameters& parameters) override;
  std::shared_ptr<Connection> makePlainClient(const std::string& host, std::uint16_t port) override;
  // Recorded in `listeners` with `plainListener` set on it.
  Result<std::shared_ptr<Listener>> makePlainListener(const std::string& address) override;

  // While set, every `makeListener` fails with this error (still recorded in `listenerRequests`).
  void setListenerFailure(std::optional<Error> error) { listenerFailure_ = std::move(error); }
  // The parameters of every `makeListener` call, failed ones included.
  const std::vector<TransportParameters>& listenerRequests() const { return listenerRequests_; }
  const std::vector<std::shared_ptr<FakeListener>>& listeners() const { return listeners_; }
  std::shared_ptr<FakeListener> lastListener() const;
  const std::vector<Client>& clients() const { return clients_; }
  // A connection with a fresh id, outside any listener.
  std::shared_ptr<FakeConnection> makeConnection(Connection::State initial = Connection::State::ready,
                                                 std::string remoteAddress = "127.0.0.1");

 private:
  FakeLoop& loop_;
  std::shared_ptr<std::uint64_t> nextConnectionId_ = std::make_shared<std::uint64_t>(1);
  std::optional<Error> listenerFailure_;
  std::vector<TransportParameters> listenerRequests_;
  std::vector<std::shared_ptr<FakeListener>> listeners_;
  std::vector<Client> clients_;
};

}  // namespace tessline::platform::fake
