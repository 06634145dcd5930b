/*
 * Converts one application entry to and from JSON, writing keys in assignment order. Reading fills
 * a local item and stops at the first bad key; a missing `icon` passes, but one that fails Base64
 * decoding rejects the whole item.
 */
#include "protocol/MacAppItem.h"

#include "protocol/JsonFields.h"

namespace tessline::protocol {

nlohmann::ordered_json MacAppItem::toJson() const {
  json::OrderedJson object = json::OrderedJson::object();
  object["id"] = id;
  object["name"] = name;
  json::writeOptionalBytes(object, "icon", icon);
  object["active"] = active;
  return object;
}

std::optional<MacAppItem> MacAppItem::fromJson(const nlohmann::json& value) {
  MacAppItem item;
  if (!value.is_object() || !json::readRequired(value, "id", item.id) ||
      !json::readRequired(value, "name", item.name) || !json::readOptional(value, "icon", item.icon) ||
      !json::readRequired(value, "active", item.active))
    return std::nullopt;
  return item;
}

}  // namespace tessline::protocol
