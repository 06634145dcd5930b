#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Geometry.h"

namespace tessline::platform {

// Mac event-flag bits, as key presses carry them. No separate modifier key events are posted:
// a key event with a flag means "this key with that modifier held".
namespace ModifierFlags {
inline constexpr std::uint64_t capsLock = 0x10000;
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;  // alternate
inline constexpr std::uint64_t command = 0x100000;
}  // namespace ModifierFlags

// Synthetic pointer, scroll and key events, posted at the level of the input devices as if the
// local user made them. Events are described the Mac way (event types, virtual key codes of the
// ANSI layout, event flags); each backend translates them to its own system.
// Main loop only. Events take effect in the order they are posted. An event the system cannot
// make is skipped without a report; the caller goes on with its next event. The injector does not
// keep buttons or keys pressed on its own: whoever posts a down posts the matching up. Whether
// injection is permitted at all is Accessibility::isTrusted().
class InputInjector {
 public:
  enum class MouseType {
    leftDown = 1,
    leftUp = 2,
    rightDown = 3,
    rightUp = 4,
    moved = 5,        // the pointer moves, no button held
    leftDragged = 6,  // the pointer moves with the left button held
  };

  struct MouseEvent {
    MouseType type = MouseType::moved;
    Point location;  // global display coordinates, points
    int button = 0;  // 0 left, 1 right
    // 1 for a single click, 2 for the second click of a double click; none when not set.
    std::optional<int> clickState;
    bool operator==(const MouseEvent&) const = default;
  };

  // Pixel units. Positive `vertical` scrolls up (the wheel rolled away from the user), positive
  // `horizontal` scrolls left.
  struct ScrollEvent {
    std::int32_t vertical = 0;
    std::int32_t horizontal = 0;
    bool operator==(const ScrollEvent&) const = default;
  };

  struct KeyEvent {
    std::uint16_t keyCode = 0;  // Mac virtual key code, ANSI layout
    bool down = true;
    std::uint64_t flags = 0;  // ModifierFlags bits
    // UTF-8. When not empty the event types this text (one user-perceived character) instead of
    // the key's own character; the key code is then not used.
    std::string text;
    bool operator==(const KeyEvent&) const = default;
  };

  virtual ~InputInjector() = default;

  virtual void postMouse(const MouseEvent& event) = 0;
  virtual void postScroll(const ScrollEvent& event) = 0;
  virtual void postKey(const KeyEvent& event) = 0;
};

}  // namespace tessline::platform
