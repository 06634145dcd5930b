#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace tessline::protocol {

// The kind of a message on the wire; the value is the one-byte kind code. Codes 0 and 12 to 255
// are not kinds.
enum class MessageKind : std::uint8_t {
  frame = 1,         // host to viewer: one JPEG image
  status = 2,        // host to viewer: JSON SessionInfo
  next = 3,          // viewer to host: empty; asks for one more picture
  input = 4,         // viewer to host: JSON InputEvent
  device = 5,        // viewer to host: the viewer's device identifier
  captureSize = 6,   // viewer to host: a JSON integer, the largest picture edge in pixels
  desk = 7,          // viewer to host: JSON DeskRequest
  deskReply = 8,     // host to viewer: JSON DeskReply
  sound = 9,         // host to viewer: one chunk of audio samples
  proof = 10,        // both: JSON DeviceProof
  pointer = 11,      // both: pointer packet (host to viewer 1 or 5 bytes; viewer to host 1 byte)
};

inline constexpr std::uint8_t wireCode(MessageKind kind) { return static_cast<std::uint8_t>(kind); }

// The kind a code names, or none for 0 and 12 to 255.
std::optional<MessageKind> kindFromCode(std::uint8_t code);

// The largest payload (inclusive, in bytes) a message of `kind` may carry, read or written.
// 0 for a value that is not a kind.
std::uint32_t maximumPayloadLength(MessageKind kind);

// The case name ("frame", "captureSize", …); empty for a value that is not a kind.
std::string_view messageKindName(MessageKind kind);

// A set of message kinds, such as the kinds the peer may send now.
class MessageKindSet {
 public:
  constexpr MessageKindSet() = default;
  constexpr MessageKindSet(std::initializer_list<MessageKind> kinds) {
    for (MessageKind kind : kinds) insert(kind);
  }

  constexpr bool contains(MessageKind kind) const {
    const unsigned code = wireCode(kind);
    return code >= 1 && code <= 11 && (bits_ & (1u << code)) != 0;
  }
  constexpr MessageKindSet& insert(MessageKind kind) {
    const unsigned code = wireCode(kind);
    if (code >= 1 && code <= 11) bits_ = static_cast<std::uint16_t>(bits_ | (1u << code));
    return *this;
  }
  constexpr MessageKindSet& erase(MessageKind kind) {
    const unsigned code = wireCode(kind);
    if (code >= 1 && code <= 11) bits_ = static_cast<std::uint16_t>(bits_ & ~(1u << code));
    return *this;
  }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr bool operator==(const MessageKindSet&) const = default;

 private:
  std::uint16_t bits_ = 0;  // bit n set: the kind with code n is in the set
};

// What the viewer may send during a session, once it is admitted.
inline constexpr MessageKindSet sessionKinds{MessageKind::input, MessageKind::next,
                                             MessageKind::captureSize, MessageKind::desk,
                                             MessageKind::pointer};

}  // namespace tessline::protocol
