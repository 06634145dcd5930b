/*
 * Converts input events to JSON bytes and back, using one name table for both directions. Unlike
 * records with optional fields, an event carries all four keys whatever its action, and the reader
 * insists on each of them.
 */
#include "protocol/InputEvent.h"

#include <array>
#include <cmath>

#include "protocol/JsonFields.h"

namespace tessline::protocol {
namespace {

// Keep the names in enumerator order, because position stands for value; a new action needs its
// name at the matching place.
constexpr std::array<std::string_view, 27> actionNames = {
    "click",     "secondaryClick", "pointerClick", "pointerSecondClick", "pointerSecondary",
    "dragStart", "dragRenew",      "dragEnd",      "laserPoint",         "laserOff",
    "zoomIn",    "zoomOut",        "move",         "scroll",             "text",
    "escape",    "enter",          "backspace",    "tab",                "left",
    "right",     "up",             "down",         "undo",               "copy",
    "paste",     "spotlight"};
// With spotlight last at value 26, the table must hold 27 names. Swapped names would still pass.
static_assert(static_cast<std::size_t>(InputEvent::Action::spotlight) + 1 == actionNames.size());

}  // namespace

std::string_view InputEvent::actionName(Action action) { return json::enumName(actionNames, action); }

std::optional<InputEvent::Action> InputEvent::actionNamed(std::string_view name) {
  return json::enumNamed<Action>(actionNames, name);
}

std::optional<Bytes> InputEvent::write() const {
  const std::string_view name = actionName(action);
  // JSON has no number for NaN or infinity, so such a coordinate stops the write, as does an
  // action without a name.
  if (name.empty() || !std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  json::OrderedJson object = json::OrderedJson::object();
  object["action"] = name;
  object["x"] = x;
  object["y"] = y;
  // Written even when empty, because read refuses an event without this key.
  object["text"] = text;
  return json::dump(object);
}

std::optional<InputEvent> InputEvent::read(std::span<const std::uint8_t> bytes) {
  const std::optional<json::Json> object = json::parseObject(bytes);
  if (!object) return std::nullopt;
  InputEvent event;
  if (!json::readEnum(*object, "action", actionNames, event.action) ||
      !json::readRequired(*object, "x", event.x) || !json::readRequired(*object, "y", event.y) ||
      !json::readRequired(*object, "text", event.text))
    return std::nullopt;
  return event;
}

}  // namespace tessline::protocol
