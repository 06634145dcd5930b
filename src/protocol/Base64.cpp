/*
 * Turns bytes into Base64 text and back by way of 24-bit groups: three bytes in, four 6-bit
 * indices out, and the reverse. The encoder indexes the alphabet directly, while the decoder looks
 * characters up in a reverse table computed from that same alphabet at compile time, so the two
 * cannot disagree. Nothing but these two constants is shared between calls.
 */
#include "protocol/Base64.h"

#include <array>

namespace tessline::protocol {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Entries stay -1 for characters outside the alphabet, which is why the element type is signed.
// '=' is one of them, so padding in a wrong place fails the ordinary lookup.
constexpr std::array<std::int8_t, 256> makeValues() {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (int index = 0; index < 64; ++index) values[static_cast<unsigned char>(alphabet[index])] = static_cast<std::int8_t>(index);
  return values;
}
constexpr std::array<std::int8_t, 256> values = makeValues();

}  // namespace

std::string encodeBase64(std::span<const std::uint8_t> bytes) {
  std::string text;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t index = 0;
  for (; index + 3 <= bytes.size(); index += 3) {
    const std::uint32_t group = (std::uint32_t{bytes[index]} << 16) | (std::uint32_t{bytes[index + 1]} << 8) | bytes[index + 2];
    text.push_back(alphabet[(group >> 18) & 63]);
    text.push_back(alphabet[(group >> 12) & 63]);
    text.push_back(alphabet[(group >> 6) & 63]);
    text.push_back(alphabet[group & 63]);
  }
  const std::size_t rest = bytes.size() - index;
  if (rest > 0) {
    std::uint32_t group = std::uint32_t{bytes[index]} << 16;
    if (rest == 2) group |= std::uint32_t{bytes[index + 1]} << 8;
    text.push_back(alphabet[(group >> 18) & 63]);
    text.push_back(alphabet[(group >> 12) & 63]);
    text.push_back(rest == 2 ? alphabet[(group >> 6) & 63] : '=');
    text.push_back('=');
  }
  return text;
}

std::optional<Bytes> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // A nonempty text has at least 4 characters here, so `size() - 2` cannot wrap.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  Bytes bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t index = 0; index < text.size(); index += 4) {
    const bool last = index + 4 == text.size();
    const std::size_t significant = last ? 4 - padding : 4;
    std::uint32_t group = 0;
    for (std::size_t offset = 0; offset < 4; ++offset) {
      std::int8_t value = 0;
      if (offset < significant) {
        // The cast keeps bytes from 0x80 up from becoming negative indices where `char` is signed.
        value = values[static_cast<unsigned char>(text[index + offset])];
        if (value < 0) return std::nullopt;
      }
      group = (group << 6) | static_cast<std::uint32_t>(value);
    }
    bytes.push_back(static_cast<std::uint8_t>(group >> 16));
    if (significant >= 3) bytes.push_back(static_cast<std::uint8_t>(group >> 8));
    if (significant == 4) bytes.push_back(static_cast<std::uint8_t>(group));
    // Bits the padding leaves unused must be zero, or two texts would decode to the same bytes.
    if (significant == 3 && (group & 0xFF) != 0) return std::nullopt;
    // "Zh==" ends here: 'h' is 33, and 33 << 12 leaves 0x1000 in the low 16 bits. "Zg==" passes,
    // since 'g' is 32 and leaves 0.
    if (significant == 2 && (group & 0xFFFF) != 0) return std::nullopt;
  }
  return bytes;
}

}  // namespace tessline::protocol
