/*
 * Converts the outcome of a desk command to JSON bytes and back. Writing adds only the fields that
 * are set, in a fixed key order; reading fills a fresh reply and hands it out only if each known
 * key is absent or well formed.
 */
#include "protocol/DeskReply.h"

#include "protocol/JsonFields.h"

namespace tessline::protocol {

std::optional<Bytes> DeskReply::write() const {
  json::OrderedJson object = json::OrderedJson::object();
  // A list that is set but empty is still written, as "apps":[], so after reading it stays
  // distinct from no list.
  if (apps) {
    json::OrderedJson items = json::OrderedJson::array();
    for (const MacAppItem& item : *apps) items.push_back(item.toJson());
    object["apps"] = std::move(items);
  }
  json::writeOptional(object, "clipboard", clipboard);
  json::writeOptional(object, "clipboardUnavailable", clipboardUnavailable);
  json::writeOptional(object, "message", message);
  return json::dump(object);
}

std::optional<DeskReply> DeskReply::read(std::span<const std::uint8_t> bytes) {
  const std::optional<json::Json> object = json::parseObject(bytes);
  if (!object) return std::nullopt;
  DeskReply reply;
  if (!json::readOptional(*object, "apps", reply.apps) ||
      !json::readOptional(*object, "clipboard", reply.clipboard) ||
      !json::readOptional(*object, "clipboardUnavailable", reply.clipboardUnavailable) ||
      !json::readOptional(*object, "message", reply.message))
    return std::nullopt;
  return reply;
}

}  // namespace tessline::protocol
