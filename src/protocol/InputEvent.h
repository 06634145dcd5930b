#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/Bytes.h"

namespace tessline::protocol {

// The `input` payload: one pointer, scroll, key or text action from the viewer. All four keys are
// required; `text` may be empty for actions other than `text`.
// Read and written under the rules every record shares (protocol/JsonFields.h): required keys,
// exact JSON types (integers only where the field is an integer: 1.0 is refused), unknown keys
// ignored, absent optional fields never written as null.
struct InputEvent {
  enum class Action {
    click, secondaryClick, pointerClick, pointerSecondClick, pointerSecondary,
    dragStart, dragRenew, dragEnd, laserPoint, laserOff, zoomIn, zoomOut, move, scroll,
    text, escape, enter, backspace, tab, left, right, up, down, undo, copy, paste, spotlight,
  };

  Action action = Action::click;
  double x = 0;  // position or amount, per action
  double y = 0;
  std::string text;

  bool operator==(const InputEvent&) const = default;

  // None when `x` or `y` is not finite.
  std::optional<Bytes> write() const;
  static std::optional<InputEvent> read(std::span<const std::uint8_t> bytes);

  // The action's case name ("secondaryClick"), and back; none for an unknown name.
  static std::string_view actionName(Action action);
  static std::optional<Action> actionNamed(std::string_view name);
};

}  // namespace tessline::protocol
