/*
 * Rewrites a string by walking it one UTF-8 sequence at a time. decode measures and checks the
 * sequence at the front, unsafe judges its code point, and terminalText copies it or puts U+FFFD
 * in its place. Each pass removes at least one byte, so the loop ends on any input.
 */
#include "host/TerminalText.h"

#include <cstdint>

namespace tessline::host {
namespace {

constexpr std::string_view kReplacement = "\uFFFD";

// The length of the UTF-8 sequence at the start of `text` and its code point; 0 when it is none.
std::size_t decode(std::string_view text, char32_t& code) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  // Reads the first byte unchecked, so `text` must not be empty; the loop in terminalText sees to
  // that.
  const std::uint8_t lead = byte(0);
  std::size_t length = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  // C0 and C1 could only start overlong forms, and F5 upwards would pass U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) length = 2, code = lead & 0x1F;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3, code = lead & 0x0F;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4, code = lead & 0x07;
  else return 0;
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3F);
  }
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool unsafe(char32_t code) {
  return code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F) || (code >= 0x202A && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

std::string terminalText(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  while (!text.empty()) {
    char32_t code = 0;
    const std::size_t length = decode(text, code);
    if (length == 0) {
      shown += kReplacement;
      // Only the one byte is skipped, so a valid character right after it is still found.
      text.remove_prefix(1);
      continue;
    }
    if (unsafe(code)) shown += kReplacement;
    else shown.append(text.substr(0, length));
    text.remove_prefix(length);
  }
  return shown;
}

}  // namespace tessline::host
