#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Bytes.h"
#include "protocol/MacAppItem.h"

namespace tessline::protocol {

// The `deskReply` payload: the outcome of one desk command. Every key is optional.
// Read and written under the rules every record shares (protocol/JsonFields.h): required keys,
// exact JSON types (integers only where the field is an integer: 1.0 is refused), unknown keys
// ignored, absent optional fields never written as null.
struct DeskReply {
  std::optional<std::vector<MacAppItem>> apps;  // running applications
  std::optional<std::string> clipboard;         // the clipboard's text
  std::optional<bool> clipboardUnavailable;     // the clipboard holds no readable text
  std::optional<std::string> message;           // a sentence for the viewer about the outcome

  bool operator==(const DeskReply&) const = default;

  std::optional<Bytes> write() const;
  static std::optional<DeskReply> read(std::span<const std::uint8_t> bytes);
};

}  // namespace tessline::protocol
