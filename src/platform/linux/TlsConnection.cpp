/*
 * Carries one stream connection over a non-blocking socket, as TLS when it has a context and as
 * plain bytes otherwise. Socket notifiers, and new sends or receives on an open connection, lead
 * into one routine, `pump`, which moves the handshake, queued sends and the outstanding receive as
 * far as the socket allows and then chooses what to watch next. TLS records leave through a memory
 * ring that is flushed to the socket separately, while incoming records are read from the socket
 * directly. Completions and state changes are posted to the loop, so a caller's code does not run
 * inside these methods. Every failure and cancellation ends in `finish`, after which the phase
 * stays closed.
 */
#include "platform/linux/TlsConnection.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include <QSocketNotifier>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace tessline::platform::desktop {
namespace {

// The increment comes first, so ids start at 1, and the atomic counter keeps them distinct even
// when connections are made on several threads.
std::uint64_t nextId() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

// EINTR counts as well: an interrupted call is tried again when the notifier next fires, rather
// than failing the connection.
bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

const char* const handshakeCutText = "The connection closed during the TLS handshake.";

// Room for OpenSSL's output before it has to wait for the socket: 16 records, so that each send
// hands the kernel up to 256 KiB.
constexpr std::size_t outputRingLength = 16 * (SSL3_RT_MAX_PLAIN_LENGTH + 64);
// The plaintext of one full record.
constexpr std::size_t recordLength = SSL3_RT_MAX_PLAIN_LENGTH;

}  // namespace

TlsConnection::TlsConnection(Token, MainLoop& loop, std::shared_ptr<TlsContext> context)
    : loop_(loop), id_(nextId()), context_(std::move(context)) {}

// Takes over `descriptor`, which the connection closes from now on. The state is set directly,
// without `setState`, so no handler is told of it; the handshake waits for `start`.
std::shared_ptr<TlsConnection> TlsConnection::accepted(MainLoop& loop, int descriptor,
                                                       std::shared_ptr<TlsContext> context) {
  auto connection = std::make_shared<TlsConnection>(Token{}, loop, std::move(context));
  connection->descriptor_ = descriptor;
  connection->state_ = State::preparing;
  connection->remoteAddress_ = addressText(peerAddressOf(descriptor));
  return connection;
}

// Stores the target and touches no network: resolving and connecting wait for `start`, and sends
// or receives asked for before then are kept until the connection opens.
std::shared_ptr<TlsConnection> TlsConnection::client(MainLoop& loop, std::string host, std::uint16_t port,
                                                     SocketOptions options,
                                                     std::shared_ptr<TlsContext> context) {
  auto connection = std::make_shared<TlsConnection>(Token{}, loop, std::move(context));
  connection->host_ = std::move(host);
  connection->port_ = port;
  connection->options_ = std::move(options);
  return connection;
}

// The error is held until `start`, which reports it the way it reports a failed connect, so a
// caller needs no separate path for a bad setup.
std::shared_ptr<TlsConnection> TlsConnection::broken(MainLoop& loop, Error error) {
  auto connection = std::make_shared<TlsConnection>(Token{}, loop, nullptr);
  connection->setupError_ = std::move(error);
  return connection;
}

// Posts nothing: unlike `finish`, this drops completions that are still outstanding without
// calling them.
TlsConnection::~TlsConnection() { closeSocket(); }

// Works once: a second call, or one after `cancel`, does nothing. For a client the name is
// resolved before this returns; the connect itself then goes on through the write notifier.
void TlsConnection::start() {
  if (started_ || phase_ == Phase::closed) return;
  started_ = true;
  if (descriptor_ >= 0) {  // accepted: the socket is connected, the handshake begins now
    watch(descriptor_);
    beginSession();
    return;
  }
  setState(State::preparing);
  if (setupError_) {
    fail(*setupError_);
    return;
  }
  Result<std::vector<SocketAddress>> addresses = resolve(host_, port_);
  if (!addresses) {
    fail(addresses.error());
    return;
  }
  addresses_ = std::move(*addresses);
  connectNext();
}

// `nextAddress_` moves on before the attempt, so when `finishConnect` calls this again after a
// refusal it goes on with the following address. With the list used up, the last error is
// reported, or ECONNREFUSED if none was recorded.
void TlsConnection::connectNext() {
  while (nextAddress_ < addresses_.size()) {
    const SocketAddress& address = addresses_[nextAddress_++];
    const int descriptor = ::socket(address.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
      lastConnectError_ = errno;
      continue;
    }
    if (auto error = applySocketOptions(descriptor, options_)) {
      ::close(descriptor);
      // Ends the whole attempt instead of trying the next address, unlike a failed socket or
      // connect call.
      fail(*error);
      return;
    }
    // A connect that succeeds at once takes the same path as one in progress: the socket is
    // already writable, so the notifier fires and `finishConnect` finds no error.
    if (::connect(descriptor, address.get(), address.length) == 0 || errno == EINPROGRESS) {
      descriptor_ = descriptor;
      remoteAddress_ = addressText(address);
      phase_ = Phase::connecting;
      watch(descriptor);
      updateNotifiers();  // writable once connected (or refused)
      return;
    }
    lastConnectError_ = errno;
    ::close(descriptor);
  }
  fail(systemError(lastConnectError_ ? lastConnectError_ : ECONNREFUSED));
}

// Writability alone does not tell success from refusal; SO_ERROR holds the outcome of the
// asynchronous connect.
void TlsConnection::finishConnect() {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(descriptor_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error == EINPROGRESS) return;
  if (error != 0) {
    // Try the host's next address, if any.
    retire(readNotifier_);
    // Both notifiers go before the descriptor is closed, because the next socket may get the same
    // number and notifiers of its own.
    retire(writeNotifier_);
    ::close(descriptor_);
    descriptor_ = -1;
    phase_ = Phase::idle;
    lastConnectError_ = error;
    connectNext();
    return;
  }
  beginSession();
}

// Without a context the connection is open at once, and the pump sends what was queued before.
// With one, it becomes open only when `handshake` succeeds.
void TlsConnection::beginSession() {
  if (!context_) {
    phase_ = Phase::open;
    lastTaken_ = loop_.now();
    setState(State::ready);
    pump();
    return;
  }
  Result<SSL*> session = context_->newSession();
  if (!session) {
    fail(session.error());
    return;
  }
  ssl_ = *session;
  // Records come straight from the socket; what OpenSSL writes goes into the ring.
  BIO* input = BIO_new_socket(descriptor_, BIO_NOCLOSE);
  // OpenSSL writes into `ring`, and `flushOutput` reads the same bytes from `output_`. The ring
  // length applies to that direction; the 0 leaves the opposite one, which carries nothing here,
  // at the library's default size.
  BIO* ring = nullptr;
  if (!input || BIO_new_bio_pair(&ring, outputRingLength, &output_, 0) != 1) {
    // The session does not own `input` yet, so it is freed here; the session itself is freed when
    // `fail` closes the socket.
    BIO_free(input);
    fail(Error{"The TLS library could not attach to the socket."});
    return;
  }
  SSL_set_bio(ssl_, input, ring);  // the session owns both; `output_` is ours
  phase_ = Phase::handshaking;
  pump();
}

// Notifiers start enabled in Qt, so both are switched off until `updateNotifiers` knows what is
// awaited. The handlers hold a bare `this`, which is why `retire` must disconnect them before the
// connection goes.
void TlsConnection::watch(int descriptor) {
  readNotifier_ = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
  writeNotifier_ = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Write);
  readNotifier_->setEnabled(false);
  writeNotifier_->setEnabled(false);
  QObject::connect(readNotifier_.get(), &QSocketNotifier::activated, readNotifier_.get(), [this] { activity(true); });
  QObject::connect(writeNotifier_.get(), &QSocketNotifier::activated, writeNotifier_.get(), [this] { activity(false); });
}

void TlsConnection::activity(bool readable) {
  // Held for the whole turn: nothing below may destroy the connection under our feet.
  std::shared_ptr<TlsConnection> self = shared_from_this();
  // Tells `retire` that a notifier's signal is still on the stack.
  inActivation_ = true;
  if (readable) {
    readBlocked_ = false;
    // Bytes arrived with no receive to take them. `updateNotifiers` then switches the read watch
    // off, since it would otherwise fire again and again for the same unread bytes.
    readFiredIdle_ = !receive_;
  }
  if (phase_ == Phase::connecting)
    finishConnect();
  else
    pump();
  readFiredIdle_ = false;
  inActivation_ = false;
}

// One turn of work. Any step may fail and close the connection, so the phase is tested again
// before each following step. A handshake that completes goes straight on to the queued sends and
// the receive in the same turn.
void TlsConnection::pump() {
  if (phase_ == Phase::handshaking) {
    const bool done = handshake();
    if (phase_ != Phase::closed) flushOutput();
    if (!done || phase_ != Phase::open) {
      if (phase_ != Phase::closed) updateNotifiers();
      return;
    }
  }
  if (phase_ == Phase::open) writeSome();
  // A read that found nothing is not tried again until the socket says something came: a write
  // turn would only hear EAGAIN once more.
  if (phase_ == Phase::open && !readBlocked_) readSome();
  // Sends leave their last records in the ring, and reading can make OpenSSL write too, so the
  // flush comes after both.
  if (phase_ == Phase::open) flushOutput();
  if (phase_ != Phase::closed) updateNotifiers();
}

bool TlsConnection::handshake() {
  // `SSL_get_error` also looks at the thread's error queue: an entry left by an earlier call could
  // turn a plain wait into a failure. For the same reason errno is zeroed before the call and
  // saved right after it.
  ERR_clear_error();
  errno = 0;
  const int result = SSL_do_handshake(ssl_);
  const int savedErrno = errno;
  if (result == 1) {
    phase_ = Phase::open;
    lastTaken_ = loop_.now();
    handshakeWants_ = Want::none;
    setState(State::ready);
    return true;
  }
  switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_WANT_READ: handshakeWants_ = Want::read; return false;
    case SSL_ERROR_WANT_WRITE: handshakeWants_ = Want::write; return false;
    case SSL_ERROR_SYSCALL:
      fail(savedErrno ? systemError(savedErrno) : Error{TlsContext::takeErrorDescription(handshakeCutText)});
      return false;
    case SSL_ERROR_ZERO_RETURN: fail(Error{handshakeCutText}); return false;
    default: fail(Error{TlsContext::takeErrorDescription("The TLS handshake failed.")}); return false;
  }
}

// Works strictly in queue order. A completion without error means that OpenSSL or the kernel took
// all the bytes, not that the peer has them.
void TlsConnection::writeSome() {
  writeWants_ = Want::none;
  while (!sends_.empty() && phase_ == Phase::open) {
    PendingSend& pending = sends_.front();
    // False means waiting or failed. After a failure `finish` has cleared `sends_`, so `pending`
    // refers to nothing and must not be touched again.
    if (!(ssl_ ? writeRecords(pending) : writePlain(pending))) return;
    SendCompletion completion = std::move(pending.completion);
    sends_.pop_front();
    if (completion) loop_.post([completion = std::move(completion)] { completion(std::nullopt); });
  }
}

// `piece` and `offset` mark how far the send has been taken, and survive a wait. With records of
// 16384 bytes, a piece of 40000 gives 32768 bytes straight to OpenSSL; the other 7232 are staged
// with 9152 bytes of a following 10000-byte piece to fill one more record, leaving that piece at
// offset 9152.
bool TlsConnection::writeRecords(PendingSend& pending) {
  const auto& pieces = pending.data.pieces();
  // Once for the whole write: a successful SSL_write leaves the error queue empty, and any
  // failure ends the loop.
  ERR_clear_error();
  for (;;) {
    // What OpenSSL is given next: a whole number of records straight from a large piece, or
    // one record's worth gathered from small ones (the segments of a picture). After a
    // WANT_WRITE the same bytes are offered again, as OpenSSL requires.
    std::span<const std::uint8_t> chunk;
    // Staged bytes go first: the position in the pieces has already moved past them, so taking a
    // new chunk now would lose or reorder data.
    const bool fromStaging = staged_ > stagedTaken_;
    if (fromStaging) {
      chunk = {staging_.get() + stagedTaken_, staged_ - stagedTaken_};
    } else {
      staged_ = stagedTaken_ = 0;
      // Reached only with the staging buffer used up, so no bytes of one send are left in it for
      // the next.
      if (pending.piece == pieces.size()) return true;
      const auto rest = pieces[pending.piece].subspan(pending.offset);
      if (rest.size() >= recordLength) {
        chunk = rest.first(rest.size() / recordLength * recordLength);
      } else {
        if (!staging_) staging_ = std::make_unique<std::uint8_t[]>(recordLength);
        while (staged_ < recordLength && pending.piece < pieces.size()) {
          const auto from = pieces[pending.piece].subspan(pending.offset);
          const std::size_t taken = std::min(from.size(), recordLength - staged_);
          std::memcpy(staging_.get() + staged_, from.data(), taken);
          staged_ += taken;
          pending.offset += taken;
          // A piece without bytes is stepped over here too, as its offset of 0 already equals its
          // size.
          if (pending.offset == pieces[pending.piece].size()) {
            ++pending.piece;
            pending.offset = 0;
          }
        }
        continue;
      }
    }
    errno = 0;
    std::size_t written = 0;
    const int result = SSL_write_ex(ssl_, chunk.data(), chunk.size(), &written);
    const int savedErrno = errno;
    if (result != 1) {
      switch (SSL_get_error(ssl_, result)) {
        case SSL_ERROR_WANT_WRITE: {
          // The ring is full: make room and go on, or wait for the socket.
          const bool ringHeldOutput = BIO_ctrl_pending(output_) > 0;
          // Retrying only if the ring held something keeps this loop from spinning: flushing an
          // empty ring succeeds but makes no room.
          if (ringHeldOutput && flushOutput()) continue;
          // The flush may have failed and closed the connection, in which case there is nothing
          // left to wait for.
          if (phase_ == Phase::open) writeWants_ = Want::write;
          return false;
        }
        case SSL_ERROR_WANT_READ: writeWants_ = Want::read; return false;
        case SSL_ERROR_SYSCALL: fail(systemError(savedErrno ? savedErrno : EPIPE)); return false;
        default: fail(Error{TlsContext::takeErrorDescription("The TLS connection failed.")}); return false;
      }
    }
    // The position in the pieces moved when these bytes were staged, so only the staging count
    // advances now.
    if (fromStaging) {
      stagedTaken_ += written;
    } else {
      pending.offset += written;
      if (pending.offset == pieces[pending.piece].size()) {
        ++pending.piece;
        pending.offset = 0;
      }
    }
  }
}

// Hands the kernel up to 64 pieces a call, without copying them together, and goes on until all
// are taken or the socket is full.
bool TlsConnection::writePlain(PendingSend& pending) {
  const auto& pieces = pending.data.pieces();
  while (pending.piece < pieces.size()) {
    iovec vectors[64];
    int count = 0;
    for (std::size_t index = pending.piece; index < pieces.size() && count < 64; ++index, ++count) {
      const auto rest = pieces[index].subspan(index == pending.piece ? pending.offset : 0);
      // The cast is needed because `iovec` has no const form; `sendmsg` only reads the bytes.
      vectors[count] = {const_cast<std::uint8_t*>(rest.data()), rest.size()};
    }
    msghdr message{};
    message.msg_iov = vectors;
    message.msg_iovlen = static_cast<std::size_t>(count);
    // With MSG_NOSIGNAL a closed peer gives EPIPE as an error instead of a signal that would end
    // the process.
    const ssize_t sent = ::sendmsg(descriptor_, &message, MSG_NOSIGNAL);
    if (sent < 0) {
      if (wouldBlock(errno)) {
        writeWants_ = Want::write;
        return false;
      }
      fail(systemError(errno));
      return false;
    }
    if (sent > 0) lastTaken_ = loop_.now();
    // Spreads the accepted count over the pieces. If pieces of 100 and 50 bytes were offered and
    // 120 were taken, the first is done and the second goes on at offset 20.
    for (auto left = static_cast<std::size_t>(sent); left > 0;) {
      const std::size_t inPiece = std::min(left, pieces[pending.piece].size() - pending.offset);
      pending.offset += inPiece;
      left -= inPiece;
      if (pending.offset == pieces[pending.piece].size()) {
        ++pending.piece;
        pending.offset = 0;
      }
    }
  }
  return true;
}

// Fills the outstanding receive until it completes or the socket has no more. `completeReceive`
// empties `receive_`, which ends the loop.
void TlsConnection::readSome() {
  readWants_ = Want::none;
  while (receive_ && phase_ == Phase::open) {
    PendingReceive& pending = *receive_;
    // The peer's end is not an error: the receive completes with what it has, perhaps nothing. The
    // flag stays set, so later receives end the same way at once.
    if (peerEnded_) {
      completeReceive(std::nullopt);
      return;
    }
    std::uint8_t* into = pending.data.data() + pending.filled;
    const std::size_t wanted = pending.data.size() - pending.filled;
    std::size_t got = 0;
    if (ssl_) {
      ERR_clear_error();
      errno = 0;
      const int result = SSL_read_ex(ssl_, into, wanted, &got);
      const int savedErrno = errno;
      if (result != 1) {
        switch (SSL_get_error(ssl_, result)) {
          case SSL_ERROR_WANT_READ:
            readWants_ = Want::read;
            readBlocked_ = true;
            return;
          case SSL_ERROR_WANT_WRITE: readWants_ = Want::write; return;
          case SSL_ERROR_ZERO_RETURN: peerEnded_ = true; continue;
          case SSL_ERROR_SYSCALL:
            if (savedErrno == 0) {
              peerEnded_ = true;
              continue;
            }
            fail(systemError(savedErrno));
            return;
          default: fail(Error{TlsContext::takeErrorDescription("The TLS connection failed.")}); return;
        }
      }
    } else {
      const ssize_t received = ::recv(descriptor_, into, wanted, 0);
      if (received == 0) {
        peerEnded_ = true;
        continue;
      }
      if (received < 0) {
        if (wouldBlock(errno)) {
          readWants_ = Want::read;
          readBlocked_ = true;
          return;
        }
        fail(systemError(errno));
        return;
      }
      got = static_cast<std::size_t>(received);
    }
    pending.filled += got;
    // If 4 bytes come for a request of 10, `receiveSome` completes with those 4, while `receive`
    // keeps them and waits for the other 6.
    if (pending.filled == pending.data.size() || (pending.anyLength && pending.filled > 0))
      completeReceive(std::nullopt);
  }
}

// Returns true once the ring is empty, or when there is none; false means the socket is full or
// failed. `finish` passes false for `reportFailure`, so that a failed last flush does not lead
// back into it.
bool TlsConnection::flushOutput(bool reportFailure) {
  if (!output_ || descriptor_ < 0) return true;
  char* data = nullptr;
  for (int available; (available = BIO_nread0(output_, &data)) > 0;) {
    const ssize_t sent = ::send(descriptor_, data, static_cast<std::size_t>(available), MSG_NOSIGNAL);
    if (sent < 0) {
      if (wouldBlock(errno)) {
        outputBlocked_ = true;
        return false;
      }
      if (reportFailure) fail(systemError(errno));
      return false;
    }
    // `BIO_nread0` only showed the bytes; this removes them, and just as many as the socket took.
    // If 12 of 30 went out, the next round offers the remaining 18.
    BIO_nread(output_, &data, static_cast<int>(sent));
    if (sent > 0) lastTaken_ = loop_.now();
  }
  outputBlocked_ = false;
  return true;
}

// The receive is cleared before its completion is posted, so that the completion can ask for the
// next one. Bytes that came before an error are handed over along with it.
void TlsConnection::completeReceive(std::optional<Error> error) {
  PendingReceive pending = std::move(*receive_);
  receive_.reset();
  pending.data.resize(pending.filled);
  loop_.post([completion = std::move(pending.completion), data = std::move(pending.data),
              error = std::move(error)]() mutable { completion(std::move(data), std::move(error)); });
}

// Derives both watches afresh from the phase and from what each operation waits for. A write
// notifier left on without need would fire continuously, as an idle socket is nearly always
// writable.
void TlsConnection::updateNotifiers() {
  if (!readNotifier_ || !writeNotifier_) return;
  const bool receiving = receive_.has_value();
  const bool sending = !sends_.empty();
  bool read = false;
  bool write = false;
  switch (phase_) {
    case Phase::connecting: write = true; break;
    case Phase::handshaking:
      read = handshakeWants_ == Want::read;
      write = handshakeWants_ == Want::write || outputBlocked_;
      break;
    case Phase::open:
      // TLS can need the opposite direction to go on, so a send may wait for reading and a receive
      // for writing.
      read = (receiving && readWants_ == Want::read) || (sending && writeWants_ == Want::read);
      // Between one receive and the next (the channel asks again at its next turn) the read
      // watch stays on: switching it off and on costs the loop two changes of its poll set and a
      // wake-up for each message. Off only once it reports bytes that nobody asks for yet.
      read = read || (readNotifier_->isEnabled() && !readFiredIdle_);
      write = outputBlocked_ || (sending && writeWants_ == Want::write) ||
              (receiving && readWants_ == Want::write);
      break;
    default: break;
  }
  if (readNotifier_->isEnabled() != read) readNotifier_->setEnabled(read);
  if (writeNotifier_->isEnabled() != write) writeNotifier_->setEnabled(write);
  watchStall();
}

// Sets at most one timer, for what remains of the limit: with a limit of 30 seconds and bytes last
// taken 10 seconds ago, it fires in 20. The weak pointer keeps the timer from holding the
// connection alive.
void TlsConnection::watchStall() {
  if (phase_ != Phase::open || !outputWaiting() || stallWatch_.active()) return;
  stallWatch_ = loop_.after(sendStallLimit_ - (loop_.now() - lastTaken_), [weak = weak_from_this()] {
    if (const auto self = weak.lock()) self->checkStall();
  });
}

// The timer is not moved each time the socket takes bytes; the time since the last ones is
// compared only here.
void TlsConnection::checkStall() {
  if (phase_ != Phase::open || !outputWaiting()) return;
  if (loop_.now() - lastTaken_ >= sendStallLimit_) {
    fail(systemError(ETIMEDOUT));
    return;
  }
  watchStall();  // the socket took something meanwhile: watch from then on
}

// Completes with exactly `length` bytes, or with fewer if the peer ends or an error comes first.
void TlsConnection::receive(std::size_t length, ReceiveCompletion completion) {
  startReceive(length, false, std::move(completion));
}

void TlsConnection::receiveSome(std::size_t maxLength, ReceiveCompletion completion) {
  startReceive(maxLength, true, std::move(completion));
}

// Allows one receive at a time. A refusal is posted like any other result, so the caller never
// sees its completion run inside the call. A receive made before the connection is open is kept
// and served by the first pump after the handshake.
void TlsConnection::startReceive(std::size_t length, bool anyLength, ReceiveCompletion completion) {
  if (!completion) return;
  const auto completeNow = [this, &completion](std::optional<Error> error) {
    loop_.post([completion = std::move(completion), error = std::move(error)] { completion({}, error); });
  };
  if (phase_ == Phase::closed) return completeNow(closedError_);
  if (receive_) return completeNow(Error{"A receive is already outstanding on this connection."});
  // Asking for nothing succeeds with empty data and does not touch the socket.
  if (length == 0) return completeNow(std::nullopt);
  receive_ = PendingReceive{Bytes(length), 0, std::move(completion), anyLength};
  // OpenSSL may hold bytes of this receive already, or the socket may have them: try at once.
  readBlocked_ = false;
  if (phase_ == Phase::open) pump();
}

void TlsConnection::send(ByteChain data, SendCompletion completion) {
  if (phase_ == Phase::closed) {
    if (completion) loop_.post([completion = std::move(completion), error = closedError_] { completion(error); });
    return;
  }
  // A wait for the peer starts with the first write it has not yet taken.
  if (!outputWaiting()) lastTaken_ = loop_.now();
  sends_.push_back(PendingSend{std::move(data), 0, 0, std::move(completion)});
  // With other sends ahead, the one at the front is already waiting for the socket, and this one
  // follows it in a later turn.
  if (phase_ == Phase::open && sends_.size() == 1) pump();
}

// The state handler gets no error here, while outstanding sends and the receive end with
// ECANCELED.
void TlsConnection::cancel() { finish(State::cancelled, std::nullopt); }

void TlsConnection::fail(Error error) { finish(State::failed, std::move(error)); }

// The first call decides the outcome and later ones do nothing. The flush must come before
// `closeSocket`, which frees the ring and closes the descriptor. `closedError_` is kept to answer
// sends and receives made afterwards.
void TlsConnection::finish(State state, std::optional<Error> error) {
  if (phase_ == Phase::closed) return;
  if (ssl_ && phase_ == Phase::open && state == State::cancelled) {
    // Best effort close_notify; the socket is non-blocking and closes right after.
    ERR_clear_error();
    // Its alert goes into the ring, so it must come before the flush.
    SSL_shutdown(ssl_);
    ERR_clear_error();
  }
  // What is still in the ring (the last records, or the alert of a failed handshake) goes out if
  // the socket takes it now.
  flushOutput(false);
  stallWatch_.cancel();
  closeSocket();
  closedError_ = error ? *error : systemError(ECANCELED);
  if (receive_) completeReceive(closedError_);
  for (PendingSend& pending : sends_)
    if (pending.completion)
      loop_.post([completion = std::move(pending.completion), error = closedError_] { completion(error); });
  sends_.clear();
  setState(state, std::move(error));
}

void TlsConnection::retire(Notifier& notifier) {
  if (!notifier) return;
  notifier->setEnabled(false);
  // Disconnecting now matters even when deletion is put off: no late activation can then reach a
  // connection that is closed or gone.
  QObject::disconnect(notifier.get(), nullptr, nullptr, nullptr);
  // A notifier must not be deleted inside its own signal; it goes at the loop's next turn.
  if (inActivation_)
    notifier.release()->deleteLater();
  else
    notifier.reset();
}

// May run twice, from `finish` and again from the destructor: each resource is cleared as it is
// released. The notifiers go first, while their descriptor is still open.
void TlsConnection::closeSocket() {
  phase_ = Phase::closed;
  retire(readNotifier_);
  retire(writeNotifier_);
  if (ssl_) {
    SSL_free(ssl_);  // frees the socket BIO and OpenSSL's end of the ring
    ssl_ = nullptr;
  }
  if (output_) {
    BIO_free(output_);
    output_ = nullptr;
  }
  // The socket BIO was made with BIO_NOCLOSE, so freeing the session left the descriptor open for
  // this close.
  if (descriptor_ >= 0) {
    ::close(descriptor_);
    descriptor_ = -1;
  }
  context_.reset();
}

// `state_` changes at once but the handler hears of it in a later turn, so the posted call carries
// its own copy of the state. The handler is looked up only then, and a connection that is gone by
// that time reports nothing.
void TlsConnection::setState(State state, std::optional<Error> error) {
  state_ = state;
  loop_.post([weak = weak_from_this(), state, error = std::move(error)] {
    auto self = weak.lock();
    if (self && self->stateHandler_) self->stateHandler_(state, error);
  });
}

}  // namespace tessline::platform::desktop
