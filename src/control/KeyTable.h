#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessline::control {

// A key press as the viewer names it: a Mac virtual key code (ANSI layout) with event flags.
struct KeyPress {
  std::uint16_t keyCode = 0;
  std::uint64_t flags = 0;
  bool operator==(const KeyPress&) const = default;
};

// The viewer's key names ("a", "F5", "return", "`", …; 68 of them), matched exactly and
// case-sensitively.
std::optional<std::uint16_t> keyCodeNamed(std::string_view name);

// The viewer's modifier names: "cmd", "opt", "ctrl", "shift".
std::optional<std::uint64_t> modifierFlagNamed(std::string_view name);

// The press for a key name and up to 4 modifier names; none when the key or any modifier is
// unknown or there are 5 or more modifiers.
std::optional<KeyPress> keyPressNamed(std::string_view key, const std::vector<std::string>& modifiers);

}  // namespace tessline::control
