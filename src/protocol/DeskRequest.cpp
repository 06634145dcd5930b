/*
 * Converts desk commands to JSON bytes and back, with the action travelling as a name instead of a
 * number. One name table serves the writer, the reader and the two public lookups, so they can't
 * disagree on spelling.
 */
#include "protocol/DeskRequest.h"

#include <array>

#include "protocol/JsonFields.h"

namespace tessline::protocol {
namespace {

// Names must stand in the order of the enumerators, because a name's position stands for the
// enumerator's value.
constexpr std::array<std::string_view, 9> actionNames = {
    "apps", "activate", "readClipboard", "writeClipboard", "key",
    "audioNext", "audioOff", "wake", "setDesktopMode"};
// The last enumerator has value 8, so nine names are needed. Only the count is checked here; the
// order has to be kept by hand.
static_assert(static_cast<std::size_t>(DeskRequest::Action::setDesktopMode) + 1 == actionNames.size());

}  // namespace

std::string_view DeskRequest::actionName(Action action) { return json::enumName(actionNames, action); }

std::optional<DeskRequest::Action> DeskRequest::actionNamed(std::string_view name) {
  return json::enumNamed<Action>(actionNames, name);
}

std::optional<Bytes> DeskRequest::write() const {
  const std::string_view name = actionName(action);
  // An empty name means the value has no entry in the table, for instance after a cast from an
  // integer, so nothing is written.
  if (name.empty()) return std::nullopt;
  json::OrderedJson object = json::OrderedJson::object();
  object["action"] = name;
  json::writeOptional(object, "process", process);
  json::writeOptional(object, "text", text);
  json::writeOptional(object, "modifiers", modifiers);
  json::writeOptional(object, "displayModeID", displayModeID);
  return json::dump(object);
}

std::optional<DeskRequest> DeskRequest::read(std::span<const std::uint8_t> bytes) {
  const std::optional<json::Json> object = json::parseObject(bytes);
  if (!object) return std::nullopt;
  DeskRequest request;
  // The action must be present: the member's default of apps doesn't stand in for a missing key.
  if (!json::readEnum(*object, "action", actionNames, request.action) ||
      !json::readOptional(*object, "process", request.process) ||
      !json::readOptional(*object, "text", request.text) ||
      !json::readOptional(*object, "modifiers", request.modifiers) ||
      !json::readOptional(*object, "displayModeID", request.displayModeID))
    return std::nullopt;
  return request;
}

}  // namespace tessline::protocol
