#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tessline::platform::desktop {

// Moving clipboard text through the descriptor another program hands over (a pipe on Wayland).

// The most a clipboard read takes in; more reads as no text.
inline constexpr std::size_t kMostClipboardBytes = 16 * 1024 * 1024;

// All the descriptor gives until its end, waiting at most `limitMilliseconds` in all; none on a
// failure, a timeout or more than kMostClipboardBytes.
std::optional<std::string> readAllText(int descriptor, int limitMilliseconds);

// Writes all of `text`; false when the reader went away (which raises no SIGPIPE here).
bool writeAllText(int descriptor, const std::string& text);

bool isValidUtf8(const std::string& text);

}  // namespace tessline::platform::desktop
