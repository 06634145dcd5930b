/*
 * Maps wire codes to kinds, and kinds to their payload limits and names. The switches have no
 * default, so a compiler that warns about unhandled enumerators points at a new kind; the returns
 * after them serve values cast from other numbers.
 */
#include "protocol/MessageKind.h"

namespace tessline::protocol {

std::optional<MessageKind> kindFromCode(std::uint8_t code) {
  // The codes run from 1 to 11 without a gap, so this range test is enough for the cast. A twelfth
  // kind must raise this bound and those in MessageKindSet.
  if (code < 1 || code > 11) return std::nullopt;
  return static_cast<MessageKind>(code);
}

std::uint32_t maximumPayloadLength(MessageKind kind) {
  switch (kind) {
    case MessageKind::frame: return 6 * 1024 * 1024;
    case MessageKind::status: return 8192;
    // A real limit: this kind carries no payload.
    case MessageKind::next: return 0;
    case MessageKind::input: return 8192;
    case MessageKind::device: return 32;
    case MessageKind::captureSize: return 8;
    case MessageKind::desk: return 48 * 1024;
    case MessageKind::deskReply: return 512 * 1024;
    case MessageKind::sound: return 16384;
    case MessageKind::proof: return 2048;
    case MessageKind::pointer: return 5;
  }
  return 0;
}

std::string_view messageKindName(MessageKind kind) {
  switch (kind) {
    case MessageKind::frame: return "frame";
    case MessageKind::status: return "status";
    case MessageKind::next: return "next";
    case MessageKind::input: return "input";
    case MessageKind::device: return "device";
    case MessageKind::captureSize: return "captureSize";
    case MessageKind::desk: return "desk";
    case MessageKind::deskReply: return "deskReply";
    case MessageKind::sound: return "sound";
    case MessageKind::proof: return "proof";
    case MessageKind::pointer: return "pointer";
  }
  return {};
}

}  // namespace tessline::protocol
