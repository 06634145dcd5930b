/*
 * Converts a SessionInfo to and from one JSON object. Writing adds the fields to an order-keeping
 * object, so the sequence of statements is the sequence of keys in the output. Reading fills a
 * local record and hands it out only when every field has been accepted. The two lists of keys
 * mirror each other: a new field needs a line in both, or it is lost in the round trip.
 */
#include "protocol/SessionInfo.h"

#include "protocol/JsonFields.h"

namespace tessline::protocol {

std::optional<Bytes> SessionInfo::write() const {
  json::OrderedJson object = json::OrderedJson::object();
  object["display"] = display;
  object["canControl"] = canControl;
  json::writeOptional(object, "desktopWidth", desktopWidth);
  json::writeOptional(object, "desktopHeight", desktopHeight);
  json::writeOptional(object, "maxCaptureEdge", maxCaptureEdge);
  json::writeOptional(object, "deskVersion", deskVersion);
  json::writeOptional(object, "sharesSound", sharesSound);
  json::writeOptional(object, "advancedPointer", advancedPointer);
  json::writeOptional(object, "dragLock", dragLock);
  // Each mode supplies its own JSON through toJson, in list order. A present but empty list is
  // written as [], which keeps it distinct from an absent one, whose key is left out.
  if (desktopModes) {
    json::OrderedJson modes = json::OrderedJson::array();
    for (const MacDesktopMode& mode : *desktopModes) modes.push_back(mode.toJson());
    object["desktopModes"] = std::move(modes);
  }
  json::writeOptional(object, "activeDesktopModeID", activeDesktopModeID);
  json::writeOptional(object, "originalDesktopModeID", originalDesktopModeID);
  json::writeOptional(object, "desktopModeMessage", desktopModeMessage);
  json::writeOptional(object, "windowOnly", windowOnly);
  json::writeOptional(object, "textInputFocused", textInputFocused);
  json::writeOptional(object, "supportsViewerPointer", supportsViewerPointer);
  json::writeOptional(object, "extendedKeyboard", extendedKeyboard);
  json::writeOptional(object, "controlUnavailableReason", controlUnavailableReason);
  return json::dump(object);
}

std::optional<SessionInfo> SessionInfo::read(std::span<const std::uint8_t> bytes) {
  const std::optional<json::Json> object = json::parseObject(bytes);
  if (!object) return std::nullopt;
  SessionInfo info;
  using json::readOptional;
  // The chain stops at the first field that fails, such as a "desktopWidth" of 1440.0, and the
  // partly filled record is dropped with it. An absent optional key counts as success and leaves
  // its member without a value, whereas a missing "display" or "canControl" fails the whole read.
  if (!json::readRequired(*object, "display", info.display) ||
      !json::readRequired(*object, "canControl", info.canControl) ||
      !readOptional(*object, "desktopWidth", info.desktopWidth) ||
      !readOptional(*object, "desktopHeight", info.desktopHeight) ||
      !readOptional(*object, "maxCaptureEdge", info.maxCaptureEdge) ||
      !readOptional(*object, "deskVersion", info.deskVersion) ||
      !readOptional(*object, "sharesSound", info.sharesSound) ||
      !readOptional(*object, "advancedPointer", info.advancedPointer) ||
      !readOptional(*object, "dragLock", info.dragLock) ||
      !readOptional(*object, "desktopModes", info.desktopModes) ||
      !readOptional(*object, "activeDesktopModeID", info.activeDesktopModeID) ||
      !readOptional(*object, "originalDesktopModeID", info.originalDesktopModeID) ||
      !readOptional(*object, "desktopModeMessage", info.desktopModeMessage) ||
      !readOptional(*object, "windowOnly", info.windowOnly) ||
      !readOptional(*object, "textInputFocused", info.textInputFocused) ||
      !readOptional(*object, "supportsViewerPointer", info.supportsViewerPointer) ||
      !readOptional(*object, "extendedKeyboard", info.extendedKeyboard) ||
      !readOptional(*object, "controlUnavailableReason", info.controlUnavailableReason))
    return std::nullopt;
  return info;
}

}  // namespace tessline::protocol
