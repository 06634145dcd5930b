#include "protocol/Channel.h"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace tessline::protocol {
namespace {

constexpr std::size_t headerLength = 5;

// The slot of a newest-wins kind.
std::optional<std::size_t> newestWinsSlot(MessageKind kind) {
  // The numbers index `newestWins_`, so a further newest-wins kind also needs a larger array.
  switch (kind) {
    case MessageKind::frame: return 0;
    case MessageKind::sound: return 1;
    case MessageKind::pointer: return 2;
    default: return std::nullopt;
  }
}

}  // namespace

// The channel must be owned by a `shared_ptr`: reads and writes take `weak_from_this()`, which
// would otherwise be empty and make their completions do nothing.
std::shared_ptr<Channel> Channel::make(std::shared_ptr<platform::Connection> connection,
                                       MessageKindSet allowed) {
  return std::make_shared<Channel>(Token{}, std::move(connection), allowed);
}

Channel::Channel(Token, std::shared_ptr<platform::Connection> connection, MessageKindSet allowed)
    : connection_(std::move(connection)), allowed_(allowed) {}

Channel::~Channel() {
  // The connection is ours; nobody else will end it.
  if (!closed_ && connection_) connection_->cancel();
}

void Channel::setOnMessage(MessageHandler handler) {
  if (!closed_) onMessage_ = std::move(handler);
}

void Channel::setOnEnd(EndHandler handler) {
  if (!closed_) onEnd_ = std::move(handler);
}

void Channel::start() {
  if (started_ || closed_) return;
  started_ = true;
  readHeader();
}

void Channel::readExactly(std::size_t length, Continuation continuation) {
  std::weak_ptr<Channel> weak = weak_from_this();
  connection_->receive(length, [weak, length, continuation = std::move(continuation)](
                                   Bytes data, std::optional<Error> error) {
    // The locked reference also keeps the channel alive through the continuation, even if a
    // handler drops the owner's last one.
    const std::shared_ptr<Channel> self = weak.lock();
    if (!self || self->closed_) return;
    // A short or empty completion is what ends the stream; an end-of-stream flag is not needed.
    if (error || data.empty() || data.size() != length) {
      self->close();
      return;
    }
    continuation(*self, std::move(data));
  });
}

void Channel::readHeader() {
  readExactly(headerLength, [](Channel& channel, Bytes header) { channel.parseHeader(header); });
}

void Channel::parseHeader(const Bytes& header) {
  // Indexing the header needs no size check, because `readExactly()` passes on only data of the
  // full length.
  const std::optional<MessageKind> kind = kindFromCode(header[0]);
  if (!kind || !allowed_.contains(*kind)) {
    close();
    return;
  }
  // Held in 64 bits and compared with the limit before anything is allocated.
  const std::uint64_t length = (std::uint64_t{header[1]} << 24) | (std::uint64_t{header[2]} << 16) |
                               (std::uint64_t{header[3]} << 8) | std::uint64_t{header[4]};
  if ((length == 0 && *kind != MessageKind::next) || length > maximumPayloadLength(*kind)) {
    close();
    return;
  }
  // An empty payload must not go through `readExactly()`, which takes empty data for the end of
  // the stream.
  if (length == 0) {
    deliver(*kind, {});
    return;
  }
  const MessageKind payloadKind = *kind;
  // The allowed set is not consulted again, so replacing it during the payload read does not
  // affect this message.
  readExactly(static_cast<std::size_t>(length), [payloadKind](Channel& channel, Bytes payload) {
    channel.deliver(payloadKind, std::move(payload));
  });
}

void Channel::deliver(MessageKind kind, Bytes payload) {
  // A copy: the handler may close the channel, which clears `onMessage_` under our feet.
  if (MessageHandler handler = onMessage_) handler(kind, std::move(payload));
  if (closed_) return;
  if (readingHeld_)
    readDue_ = true;
  else
    readHeader();
}

void Channel::resumeReading() {
  readingHeld_ = false;
  // Only a read that `deliver()` put off is issued here. A resume inside the handler finds none
  // due, and `deliver()` then reads on by itself; reading here too would leave two header reads
  // outstanding.
  if (closed_ || !std::exchange(readDue_, false)) return;
  readHeader();
}

void Channel::send(MessageKind kind, const Bytes& payload) {
  if (closed_ || !kindFromCode(wireCode(kind))) return;
  if (payload.size() > maximumPayloadLength(kind)) return;
  const auto length = static_cast<std::uint32_t>(payload.size());
  Bytes buffer;
  buffer.reserve(headerLength + payload.size());
  buffer.push_back(wireCode(kind));
  buffer.push_back(static_cast<std::uint8_t>(length >> 24));
  buffer.push_back(static_cast<std::uint8_t>(length >> 16));
  buffer.push_back(static_cast<std::uint8_t>(length >> 8));
  buffer.push_back(static_cast<std::uint8_t>(length));
  buffer.insert(buffer.end(), payload.begin(), payload.end());
  queue(kind, ByteChain(std::move(buffer)));
}

void Channel::sendPieces(MessageKind kind, ByteChain payload) {
  if (closed_ || !kindFromCode(wireCode(kind))) return;
  if (payload.size() > maximumPayloadLength(kind)) return;
  // The header is a piece of its own: the payload's pieces are sent as they are.
  const auto length = static_cast<std::uint32_t>(payload.size());
  auto header = std::make_shared<const std::array<std::uint8_t, headerLength>>(std::array<std::uint8_t, headerLength>{
      wireCode(kind), static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
      static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
  ByteChain message;
  message.append(header, *header);
  message.append(payload);
  queue(kind, std::move(message));
}

void Channel::queue(MessageKind kind, ByteChain message) {
  const std::optional<std::size_t> slot = newestWinsSlot(kind);
  if (slot && newestWins_[*slot].writing) {
    newestWins_[*slot].waiting = std::move(message);  // an older waiting one is dropped
    return;
  }
  write(std::move(message), slot);
}

bool Channel::sending(MessageKind kind) const {
  const std::optional<std::size_t> slot = newestWinsSlot(kind);
  return slot && newestWins_[*slot].writing;
}

void Channel::write(ByteChain message, std::optional<std::size_t> slot) {
  if (slot) newestWins_[*slot].writing = true;
  std::weak_ptr<Channel> weak = weak_from_this();
  connection_->send(std::move(message), [weak, slot](std::optional<Error> error) {
    const std::shared_ptr<Channel> self = weak.lock();
    if (!self || self->closed_) return;
    if (error) {
      self->close();
      return;
    }
    self->written(slot);
  });
}

void Channel::written(std::optional<std::size_t> slot) {
  if (!slot) return;
  NewestWins& entry = newestWins_[*slot];
  entry.writing = false;
  if (std::optional<ByteChain> waiting = std::exchange(entry.waiting, std::nullopt)) write(std::move(*waiting), slot);
}

void Channel::close() {
  if (closed_) return;
  // Set before anything else, so that a `close()` made from within `onEnd` returns at once.
  closed_ = true;
  // Keeps the channel alive if `onEnd` drops the owner's last reference.
  const std::shared_ptr<Channel> self = weak_from_this().lock();
  // Moved to a local so that the handler outlives the clearing of the member and runs last, when
  // the connection is already cancelled.
  EndHandler end = std::move(onEnd_);
  onEnd_ = nullptr;
  onMessage_ = nullptr;
  for (NewestWins& entry : newestWins_) entry.waiting.reset();
  connection_->cancel();
  if (end) end();
}

}  // namespace tessline::protocol
