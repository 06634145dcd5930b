#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/Bytes.h"

namespace tessline::protocol {

// Standard Base64 (RFC 4648 alphabet with "+" and "/"), padded with "=", no line breaks.
std::string encodeBase64(std::span<const std::uint8_t> bytes);

// Strict: only the canonical form `encodeBase64` produces decodes. Anything else is none: a length
// that is not a multiple of 4, a character outside the alphabet (whitespace and line breaks
// included), "=" anywhere but in the last two places, missing padding, or nonzero unused bits.
std::optional<Bytes> decodeBase64(std::string_view text);

}  // namespace tessline::protocol
