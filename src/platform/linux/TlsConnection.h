#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/ssl.h>

#include "platform/MainLoop.h"
#include "platform/Network.h"
#include "platform/linux/TlsContext.h"
#include "platform/linux/TlsSockets.h"

class QSocketNotifier;

namespace tessline::platform::desktop {

// One byte stream over a non-blocking socket: TLS through OpenSSL when it has a TlsContext, plain
// TCP otherwise. Socket readiness comes from QSocketNotifiers on the loop's thread; every
// completion and state report is posted to the loop, never run inside the call that asked.
//
// Reads go straight into the caller's buffer, so `receive(N)` costs one allocation of N bytes and
// no further copy. A write's pieces go to OpenSSL as they are when a piece holds whole records,
// and gathered a record at a time otherwise, so a picture of many small segments is never
// copied whole; plain TCP hands them to the kernel as one vector. OpenSSL writes its records into a ring (a BIO pair) that goes to the socket in
// large sends: per-record sends of 16 KiB cost more in the kernel than the cipher itself.
// A write completes once OpenSSL has taken all of its bytes; the ring drains as the socket allows.
//
// There is no handshake timeout: the owner decides how long a connection may stay `preparing`.
// On failure or cancel the socket and the TLS session are released at once, outstanding
// completions are posted with the error, and later calls complete with it too. Dropping the last
// reference closes the socket and discards outstanding completions. Names (not numeric
// addresses) given to a client are resolved synchronously when it starts.
class TlsConnection final : public Connection, public std::enable_shared_from_this<TlsConnection> {
 public:
  // A socket the listener accepted, options already set, state `preparing`; the TLS handshake
  // (server side) begins at `start()`.
  static std::shared_ptr<TlsConnection> accepted(MainLoop& loop, int descriptor,
                                                 std::shared_ptr<TlsContext> context);
  // A client to host:port, state `setup`; connects at `start()`. TLS when `context` is set.
  static std::shared_ptr<TlsConnection> client(MainLoop& loop, std::string host, std::uint16_t port,
                                               SocketOptions options, std::shared_ptr<TlsContext> context);
  // A client that could not be set up: it fails with `error` when started.
  static std::shared_ptr<TlsConnection> broken(MainLoop& loop, Error error);

  ~TlsConnection() override;
  TlsConnection(const TlsConnection&) = delete;
  TlsConnection& operator=(const TlsConnection&) = delete;

  std::uint64_t id() const override { return id_; }
  State state() const override { return state_; }
  void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }
  void start() override;
  void receive(std::size_t length, ReceiveCompletion completion) override;
  void receiveSome(std::size_t maxLength, ReceiveCompletion completion) override;
  void send(ByteChain data, SendCompletion completion) override;
  void cancel() override;
  std::string remoteAddress() const override { return remoteAddress_; }

  // The socket, or -1 once it is closed: lets tests read the socket options back.
  int descriptor() const { return descriptor_; }
  // How long the peer may take none of the bytes waiting for it (`sendStallLimit` unless a test
  // shortens it).
  void setSendStallLimit(Duration limit) { sendStallLimit_ = limit; }

 private:
  enum class Phase { idle, connecting, handshaking, open, closed };
  enum class Want { none, read, write };
  struct PendingReceive {
    Bytes data;  // sized to the request; `filled` bytes are valid
    std::size_t filled = 0;
    ReceiveCompletion completion;
    bool anyLength = false;  // `receiveSome`: complete with the first bytes that arrive
  };
  struct PendingSend {
    ByteChain data;
    std::size_t piece = 0, offset = 0;  // the next byte to write: its piece, and where in it
    SendCompletion completion;
  };
  using Notifier = std::unique_ptr<QSocketNotifier>;

  struct Token {};

 public:
  TlsConnection(Token, MainLoop& loop, std::shared_ptr<TlsContext> context);

 private:
  void connectNext();
  void finishConnect();
  void beginSession();
  void watch(int descriptor);
  // A notifier fired: `readable` when it was the read one.
  void activity(bool readable);
  void pump();
  bool handshake();
  void writeSome();
  // Each writes what it can of `pending`: true once all of it is taken, false when it has to
  // wait (or the connection failed).
  bool writeRecords(PendingSend& pending);
  bool writePlain(PendingSend& pending);
  void readSome();
  bool flushOutput(bool reportFailure = true);
  void completeReceive(std::optional<Error> error);
  void startReceive(std::size_t length, bool anyLength, ReceiveCompletion completion);
  void updateNotifiers();
  void fail(Error error);
  void finish(State state, std::optional<Error> error);
  void closeSocket();
  void retire(Notifier& notifier);
  void setState(State state, std::optional<Error> error = std::nullopt);
  bool outputWaiting() const { return !sends_.empty() || outputBlocked_; }
  void watchStall();
  void checkStall();

  MainLoop& loop_;
  const std::uint64_t id_;
  std::shared_ptr<TlsContext> context_;  // null: plain TCP
  SSL* ssl_ = nullptr;
  BIO* output_ = nullptr;  // our end of the ring OpenSSL writes its records into
  bool outputBlocked_ = false;  // the ring holds bytes the socket would not take yet
  // Small pieces of the front write gathered into one record's plaintext: [stagedTaken_,
  // staged_) is still to go to OpenSSL.
  std::unique_ptr<std::uint8_t[]> staging_;
  std::size_t staged_ = 0, stagedTaken_ = 0;
  int descriptor_ = -1;
  Phase phase_ = Phase::idle;
  State state_ = State::setup;
  StateHandler stateHandler_;
  bool started_ = false;
  bool inActivation_ = false;  // inside a notifier's signal: notifiers must be deleted later

  // Client side: where to connect and what to set on the socket.
  std::string host_;
  std::uint16_t port_ = 0;
  SocketOptions options_;
  std::vector<SocketAddress> addresses_;
  std::size_t nextAddress_ = 0;
  int lastConnectError_ = 0;
  std::optional<Error> setupError_;

  std::string remoteAddress_;
  Notifier readNotifier_;
  Notifier writeNotifier_;
  Want handshakeWants_ = Want::none;
  Want readWants_ = Want::none;
  Want writeWants_ = Want::none;
  bool readBlocked_ = false;    // the last read would have blocked, and the socket said nothing since
  bool readFiredIdle_ = false;  // in this turn the read watch fired while no receive was waiting

  std::optional<PendingReceive> receive_;
  std::deque<PendingSend> sends_;
  bool peerEnded_ = false;
  Duration sendStallLimit_ = sendStallLimit;
  TimePoint lastTaken_{};  // when the socket last took bytes, or the wait for it began
  TaskHandle stallWatch_;
  std::optional<Error> closedError_;  // what calls after the end complete with
};

}  // namespace tessline::platform::desktop
