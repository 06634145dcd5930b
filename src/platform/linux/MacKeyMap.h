#pragma once

#include <cstdint>
#include <optional>

namespace tessline::platform::desktop {

// Mac virtual key codes (ANSI layout) to X keysyms: the key's unshifted US character, or its
// function. Covers every key the viewer can press (its 68 key names and the keys of its input
// actions); none for any other code.
std::optional<std::uint32_t> keysymForMacKey(std::uint16_t keyCode);

// The keysym that types one Unicode code point: Latin-1 keysyms for Latin-1 characters, Return,
// Tab and BackSpace for CR or LF, tab and backspace, the Unicode keysym range for the rest; none
// for the other control characters, which type nothing.
std::optional<std::uint32_t> keysymForCodePoint(char32_t codePoint);

}  // namespace tessline::platform::desktop
