#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "platform/ByteChain.h"
#include "platform/Bytes.h"
#include "platform/Network.h"
#include "protocol/MessageKind.h"

namespace tessline::protocol {

// Owns one viewer connection: reads messages (kind byte, 4-byte big-endian length, payload) in an
// endless loop and hands each accepted one to `onMessage`, writes messages on request, and closes
// at the first protocol violation or transport failure, telling `onEnd` exactly once. It never
// answers a violation with a message; it cancels the connection and ends.
//
// Main loop only: the connection must deliver its completions on the loop, never synchronously.
// `onMessage` and `onEnd` run synchronously from a connection completion (or from `close()`).
// Completions hold the channel weakly; dropping the last reference cancels the connection without
// calling `onEnd`. A channel is never reopened: make a new one for every viewer connection.
//
// What waits for a peer that does not read is bounded. Pictures, sound chunks and pointer packets
// are newest-wins: while one of a kind is still being written, the next of that kind waits, and a
// newer one takes its place, so each kind holds at most one message in writing and one waiting.
// Every other kind (session info, desk replies) is written in full, in order, never dropped; a
// peer that takes none of it for `Connection::sendStallLimit` fails the connection, which closes
// the channel.
class Channel : public std::enable_shared_from_this<Channel> {
 public:
  using MessageHandler = std::function<void(MessageKind kind, Bytes payload)>;
  using EndHandler = std::function<void()>;

  // `connection` (not null) is already established (ready) and delivers on the owner's loop.
  static std::shared_ptr<Channel> make(std::shared_ptr<platform::Connection> connection,
                                       MessageKindSet allowed);

  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Set both before `start()`; hold the owner weakly. Both are cleared when the channel closes,
  // and setting them afterwards does nothing.
  void setOnMessage(MessageHandler handler);
  void setOnEnd(EndHandler handler);

  // The kinds the peer may send now; a replacement applies from the next header read.
  void setAllowed(MessageKindSet allowed) { allowed_ = allowed; }
  MessageKindSet allowed() const { return allowed_; }

  // Issues the first header read. Once; later calls (and calls after close) do nothing.
  void start();
  // Queues one message for writing (or, for a newest-wins kind still being written, in the place
  // of the one waiting). Dropped silently when closed or when `payload` is longer than the kind's
  // limit (the channel stays open). A write error closes the channel.
  void send(MessageKind kind, const Bytes& payload);
  // The same for a payload in pieces (a picture made of kept segments): framed and written
  // without copying them into one buffer.
  void sendPieces(MessageKind kind, ByteChain payload);
  // Whether a message of `kind` is being written or waits to be (newest-wins kinds only).
  bool sending(MessageKind kind) const;

  // While held, no further message is read: the one being read (or delivered) still arrives,
  // the next header read waits for `resumeReading()`. Lets the owner finish one message's work
  // before the next is looked at.
  void holdReading() { readingHeld_ = true; }
  void resumeReading();
  // Cancels the connection and calls `onEnd` once. Safe to call any number of times.
  void close();

  bool closed() const { return closed_; }
  const std::shared_ptr<platform::Connection>& connection() const { return connection_; }

 private:
  struct Token {};

 public:
  Channel(Token, std::shared_ptr<platform::Connection> connection, MessageKindSet allowed);

 private:
  using Continuation = std::function<void(Channel&, Bytes)>;

  void readExactly(std::size_t length, Continuation continuation);
  void readHeader();
  void parseHeader(const Bytes& header);
  void deliver(MessageKind kind, Bytes payload);
  void queue(MessageKind kind, ByteChain message);
  void write(ByteChain message, std::optional<std::size_t> newestWinsSlot);
  void written(std::optional<std::size_t> newestWinsSlot);

  // One slot per newest-wins kind.
  struct NewestWins {
    bool writing = false;
    std::optional<ByteChain> waiting;  // framed
  };

  std::shared_ptr<platform::Connection> connection_;
  MessageHandler onMessage_;
  EndHandler onEnd_;
  MessageKindSet allowed_;
  bool closed_ = false;
  bool started_ = false;
  bool readingHeld_ = false;
  bool readDue_ = false;  // a header read waits for `resumeReading()`
  std::array<NewestWins, 3> newestWins_;
};

}  // namespace tessline::protocol
