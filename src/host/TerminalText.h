#pragma once

#include <string>
#include <string_view>

namespace tessline::host {

// Text from outside (a device's name, a window's title) as it may be written to a terminal: every
// control character (C0, DEL, C1: escape sequences, carriage returns, line breaks) and every
// bidirectional embedding, override or isolate control (U+202A–U+202E, U+2066–U+2069) becomes
// U+FFFD, so that no name can move the cursor, recolour or retitle the terminal, or turn the line
// around it. UTF-8 in, UTF-8 out; bytes that are no UTF-8 become U+FFFD too.
std::string terminalText(std::string_view text);

}  // namespace tessline::host
