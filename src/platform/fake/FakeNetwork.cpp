/*
 * Plays network connections, listeners and their factory in memory, with a test deciding when
 * bytes, errors and state changes arrive. Callbacks go out through `loop_.post`, and tasks that
 * need their object again hold it weakly and do nothing once it is gone. Incoming bytes gather in
 * `inbound_` until `settleRead` can answer the waiting read; outgoing ones land in `written_` and
 * `writes_`, or in `held_` while the viewer is not taking. Once a connection or listener is
 * `cancelled`, later state reports are dropped.
 */
#include "platform/fake/FakeNetwork.h"

#include <algorithm>
#include <utility>

namespace tessline::platform::fake {
namespace {

Error cancelledError() { return Error{"The connection was cancelled."}; }

}  // namespace

FakeConnection::FakeConnection(FakeLoop& loop, std::uint64_t id, State initial,
                               std::string remoteAddress)
    : loop_(loop), id_(id), state_(initial), remoteAddress_(std::move(remoteAddress)) {}

std::shared_ptr<FakeConnection> FakeConnection::make(FakeLoop& loop, std::uint64_t id,
                                                     State initial, std::string remoteAddress) {
  // Shared ownership is required: the posted tasks rely on `weak_from_this`, which yields an empty
  // pointer for an object no shared_ptr owns.
  return std::make_shared<FakeConnection>(loop, id, initial, std::move(remoteAddress));
}

void FakeConnection::start() {
  if (started_) {
    misuses_.push_back("start() called twice");
    return;
  }
  started_ = true;
  // A connection made in a later state, such as `ready`, keeps it.
  if (state_ == State::setup) changeState(State::preparing);
}

void FakeConnection::receive(std::size_t length, ReceiveCompletion completion) {
  startRead(length, false, std::move(completion));
}

void FakeConnection::receiveSome(std::size_t maxLength, ReceiveCompletion completion) {
  startRead(maxLength, true, std::move(completion));
}

void FakeConnection::startRead(std::size_t length, bool anyLength, ReceiveCompletion completion) {
  // Refused reads are listed too.
  requestedLengths_.push_back(length);
  if (readOutstanding_ || length == 0) {
    misuses_.push_back(length == 0 ? "receive(0)" : "receive() while another read is outstanding");
    // The refusal goes only to the new completion; a read already outstanding keeps its length and
    // completion. This task does not need the connection, so it answers even if that is destroyed
    // first.
    loop_.post([completion = std::move(completion)] {
      if (completion) completion({}, Error{"The read was refused."});
    });
    return;
  }
  readOutstanding_ = true;
  waitingLength_ = length;
  waitingAnyLength_ = anyLength;
  waitingCompletion_ = std::move(completion);
  settleRead();
}

// Answers the waiting read if it can, and is called again after each event that might allow it.
// Cancellation wins over a read error, and a read error wins over buffered bytes. With 6 bytes
// buffered, `receive(4)` gets 4 and leaves 2; with 3 buffered, `receiveSome(10)` gets 3, while
// `receive(10)` waits until the stream ends.
void FakeConnection::settleRead() {
  if (!waitingLength_) return;
  const std::size_t length = *waitingLength_;
  if (state_ == State::cancelled) {
    postRead({}, cancelledError());
  } else if (readError_) {
    postRead({}, readError_);
  } else if (inbound_.size() >= length || ended_ || (waitingAnyLength_ && !inbound_.empty())) {
    const std::size_t count = std::min(length, inbound_.size());
    Bytes data(inbound_.begin(), inbound_.begin() + static_cast<std::ptrdiff_t>(count));
    inbound_.erase(inbound_.begin(), inbound_.begin() + static_cast<std::ptrdiff_t>(count));
    postRead(std::move(data), std::nullopt);
  }
}

void FakeConnection::postRead(Bytes data, std::optional<Error> error) {
  // Cleared before posting so that a later `deliver` or `cancel` cannot answer the same read
  // twice. `readOutstanding_` stays set until the task runs, so a new read before then is still
  // refused.
  waitingLength_.reset();
  ReceiveCompletion completion = std::move(waitingCompletion_);
  waitingCompletion_ = nullptr;
  std::weak_ptr<FakeConnection> weak = weak_from_this();
  loop_.post([weak, completion = std::move(completion), data = std::move(data),
              error = std::move(error)]() mutable {
    const std::shared_ptr<FakeConnection> self = weak.lock();
    if (!self) return;
    // Reset before the completion runs, because the completion may ask for the next read.
    self->readOutstanding_ = false;
    if (!completion) return;
    // The connection may have been cancelled after the data was posted; the data is then dropped
    // for the error.
    if (self->state_ == State::cancelled && !error)
      completion({}, cancelledError());
    else
      completion(std::move(data), std::move(error));
  });
}

void FakeConnection::send(ByteChain pieces, SendCompletion completion) {
  Bytes data = pieces.flatten();
  std::optional<Error> error;
  if (state_ == State::cancelled) {
    error = cancelledError();
  } else if (writeError_) {
    error = writeError_;
  } else if (!taking_) {
    held_.emplace_back(std::move(data), std::move(completion));
    // One watch covers the whole stall, counted from the first held write; later held writes do
    // not extend it.
    if (!stallWatch_.active())
      stallWatch_ = loop_.after(sendStallLimit, [weak = weak_from_this()] {
        const std::shared_ptr<FakeConnection> self = weak.lock();
        if (self && !self->held_.empty()) self->changeState(State::failed, Error{"Connection timed out"});
      });
    return;
  } else {
    written_.insert(written_.end(), data.begin(), data.end());
    writes_.push_back(std::move(data));
  }
  postWritten(std::move(completion), std::move(error));
}

void FakeConnection::postWritten(SendCompletion completion, std::optional<Error> error) {
  std::weak_ptr<FakeConnection> weak = weak_from_this();
  loop_.post([weak, completion = std::move(completion), error = std::move(error)]() mutable {
    const std::shared_ptr<FakeConnection> self = weak.lock();
    if (!self || !completion) return;
    // A cancel between the write and this task turns success into an error, though the bytes stay
    // in `written_`.
    if (!error && self->state_ == State::cancelled) error = cancelledError();
    completion(std::move(error));
  });
}

void FakeConnection::stopTaking() { taking_ = false; }

void FakeConnection::resumeTaking() {
  taking_ = true;
  // Ends this stall's countdown, so a later `stopTaking` gets the full limit again.
  stallWatch_.cancel();
  for (auto& [data, completion] : std::exchange(held_, {})) {
    written_.insert(written_.end(), data.begin(), data.end());
    writes_.push_back(std::move(data));
    postWritten(std::move(completion), std::nullopt);
  }
}

std::size_t FakeConnection::heldBytes() const {
  std::size_t total = 0;
  for (const auto& entry : held_) total += entry.first.size();
  return total;
}

// The held bytes are discarded and never reach `written_`; only their completions are posted.
void FakeConnection::failHeld(const Error& error) {
  stallWatch_.cancel();
  for (auto& entry : std::exchange(held_, {})) postWritten(std::move(entry.second), error);
}

void FakeConnection::cancel() {
  ++cancelCount_;
  if (state_ == State::cancelled) return;
  // Set before `settleRead`, which then answers a waiting read with the cancel error. Posts run in
  // order, so the read and the held sends complete before the handler hears of the cancel.
  state_ = State::cancelled;
  settleRead();
  failHeld(cancelledError());
  std::weak_ptr<FakeConnection> weak = weak_from_this();
  loop_.post([weak] {
    const std::shared_ptr<FakeConnection> self = weak.lock();
    if (!self) return;
    // The handler is called through a copy, so it may replace `stateHandler_` while it runs.
    if (StateHandler handler = self->stateHandler_) handler(State::cancelled, std::nullopt);
  });
}

void FakeConnection::deliver(const Bytes& bytes) {
  inbound_.insert(inbound_.end(), bytes.begin(), bytes.end());
  settleRead();
}

void FakeConnection::completeShort() {
  if (!waitingLength_) return;
  // A read still waiting wants more than is buffered, so handing over the whole buffer cannot
  // exceed its length. Unlike after `endStream`, later reads wait for their full length again.
  postRead(std::exchange(inbound_, {}), std::nullopt);
}

void FakeConnection::endStream() {
  ended_ = true;
  settleRead();
}

void FakeConnection::failReads(Error error) {
  readError_ = std::move(error);
  settleRead();
}

// Writes already held are not touched: `resumeTaking` still completes them without an error.
void FakeConnection::failWrites(Error error) { writeError_ = std::move(error); }

// `state()` keeps its old value until the task runs, and a change queued before a cancel is
// dropped if the cancel comes first. Here the handler runs inside the task, ahead of the read and
// send completions that the same task posts.
void FakeConnection::changeState(State state, std::optional<Error> error) {
  std::weak_ptr<FakeConnection> weak = weak_from_this();
  loop_.post([weak, state, error = std::move(error)] {
    const std::shared_ptr<FakeConnection> self = weak.lock();
    if (!self || self->state_ == State::cancelled) return;
    self->state_ = state;
    if (state == State::failed) {
      const Error failure = error.value_or(Error{"The connection failed."});
      // Stored as well as reported, so reads and writes asked for after the failure get the same
      // error.
      self->readError_ = failure;
      self->writeError_ = failure;
      self->failHeld(failure);
    }
    // As a real connection's end does, a cancel completes the sends it still holds.
    if (state == State::cancelled) self->failHeld(cancelledError());
    if (state == State::failed || state == State::cancelled) self->settleRead();
    if (StateHandler handler = self->stateHandler_) handler(state, error);
  });
}

void FakeConnection::clearWritten() {
  written_.clear();
  writes_.clear();
}

// Becomes empty as soon as an answer is posted, before the completion has run.
std::optional<std::size_t> FakeConnection::pendingReceiveLength() const { return waitingLength_; }

FakeListener::FakeListener(FakeLoop& loop, TransportParameters parameters,
                           std::shared_ptr<std::uint64_t> nextConnectionId)
    : loop_(loop), parameters_(std::move(parameters)), nextConnectionId_(std::move(nextConnectionId)) {}

// The state stays `setup` until the test reports another one.
void FakeListener::start() { started_ = true; }

void FakeListener::cancel() {
  cancelled_ = true;
  if (state_ == State::cancelled) return;
  state_ = State::cancelled;
  std::weak_ptr<FakeListener> weak = weak_from_this();
  loop_.post([weak] {
    const std::shared_ptr<FakeListener> self = weak.lock();
    if (!self) return;
    if (StateHandler handler = self->stateHandler_) handler(State::cancelled, std::nullopt);
  });
}

void FakeListener::becomeReady(std::uint16_t port) { report(State::ready, std::nullopt, port); }
void FakeListener::becomeWaiting(Error error) { report(State::waiting, std::move(error), std::nullopt); }
void FakeListener::fail(Error error) { report(State::failed, std::move(error), std::nullopt); }

void FakeListener::report(State state, std::optional<Error> error, std::optional<std::uint16_t> port) {
  std::weak_ptr<FakeListener> weak = weak_from_this();
  loop_.post([weak, state, error = std::move(error), port] {
    const std::shared_ptr<FakeListener> self = weak.lock();
    if (!self || self->state_ == State::cancelled) return;
    self->state_ = state;
    // Only `becomeReady` brings a port; waiting or failing afterwards leaves the earlier one in
    // place.
    if (port) self->port_ = port;
    if (StateHandler handler = self->stateHandler_) handler(state, error);
  });
}

std::shared_ptr<FakeConnection> FakeListener::accept(std::string remoteAddress) {
  // The counter is shared with the network that made the listener, so ids do not repeat between
  // its listeners and clients: the first connection gets 1, the next 2.
  auto connection = FakeConnection::make(loop_, (*nextConnectionId_)++, Connection::State::preparing,
                                         std::move(remoteAddress));
  accepted_.push_back(connection);
  std::weak_ptr<FakeListener> weak = weak_from_this();
  loop_.post([weak, connection] {
    const std::shared_ptr<FakeListener> self = weak.lock();
    // Checked when the task runs, not when `accept` is called, so `becomeReady` followed directly
    // by `accept` hands the connection over.
    if (!self || self->state_ != State::ready) return;
    if (ConnectionHandler handler = self->connectionHandler_) handler(connection);
  });
  return connection;
}

Result<std::shared_ptr<Listener>> FakeNetwork::makeListener(const TransportParameters& parameters) {
  listenerRequests_.push_back(parameters);
  if (listenerFailure_) return *listenerFailure_;
  auto listener = std::make_shared<FakeListener>(loop_, parameters, nextConnectionId_);
  listeners_.push_back(listener);
  return std::shared_ptr<Listener>(listener);
}

// Does not consult `listenerFailure_` or add to `listenerRequests_`; those concern `makeListener`
// alone.
Result<std::shared_ptr<Listener>> FakeNetwork::makePlainListener(const std::string& address) {
  TransportParameters parameters;
  parameters.requiredLocalAddress = address;
  auto listener = std::make_shared<FakeListener>(loop_, parameters, nextConnectionId_);
  listener->setPlain();
  listeners_.push_back(listener);
  return std::shared_ptr<Listener>(listener);
}

std::shared_ptr<FakeListener> FakeNetwork::lastListener() const {
  return listeners_.empty() ? nullptr : listeners_.back();
}

std::shared_ptr<Connection> FakeNetwork::makeTlsClient(const std::string& host, std::uint16_t port,
                                                       const TransportParameters& parameters) {
  // The host string serves as the remote address as it stands; nothing is resolved.
  auto connection = makeConnection(Connection::State::setup, host);
  clients_.push_back(Client{host, port, parameters, connection});
  return connection;
}

std::shared_ptr<Connection> FakeNetwork::makePlainClient(const std::string& host, std::uint16_t port) {
  auto connection = makeConnection(Connection::State::setup, host);
  clients_.push_back(Client{host, port, std::nullopt, connection});
  return connection;
}

std::shared_ptr<FakeConnection> FakeNetwork::makeConnection(Connection::State initial,
                                                            std::string remoteAddress) {
  return FakeConnection::make(loop_, (*nextConnectionId_)++, initial, std::move(remoteAddress));
}

}  // namespace tessline::platform::fake
