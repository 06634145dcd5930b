/*
 * Converts one display mode to and from JSON, writing keys in assignment order. Reading yields a
 * complete mode or none: a missing key, or a width of 1280.0 instead of 1280, rejects the element
 * as a whole.
 */
#include "protocol/MacDesktopMode.h"

#include "protocol/JsonFields.h"

namespace tessline::protocol {

nlohmann::ordered_json MacDesktopMode::toJson() const {
  json::OrderedJson object = json::OrderedJson::object();
  object["id"] = id;
  object["width"] = width;
  object["height"] = height;
  object["hiDPI"] = hiDPI;
  return object;
}

std::optional<MacDesktopMode> MacDesktopMode::fromJson(const nlohmann::json& value) {
  MacDesktopMode mode;
  if (!value.is_object() || !json::readRequired(value, "id", mode.id) ||
      !json::readRequired(value, "width", mode.width) || !json::readRequired(value, "height", mode.height) ||
      !json::readRequired(value, "hiDPI", mode.hiDPI))
    return std::nullopt;
  return mode;
}

}  // namespace tessline::protocol
