#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bytes.h"

namespace tessline::protocol {

// The `desk` payload: one desk command from the viewer. Only `action` is required.
// Read and written under the rules every record shares (protocol/JsonFields.h): required keys,
// exact JSON types (integers only where the field is an integer: 1.0 is refused), unknown keys
// ignored, absent optional fields never written as null.
struct DeskRequest {
  enum class Action {
    apps, activate, readClipboard, writeClipboard, key, audioNext, audioOff, wake, setDesktopMode,
  };

  Action action = Action::apps;
  std::optional<std::int32_t> process;        // process identifier of the application to act on
  std::optional<std::string> text;            // text for the clipboard, or the key to press
  std::optional<std::vector<std::string>> modifiers;  // modifier names for a key press
  std::optional<std::int32_t> displayModeID;  // the MacDesktopMode id to switch to

  bool operator==(const DeskRequest&) const = default;

  std::optional<Bytes> write() const;
  static std::optional<DeskRequest> read(std::span<const std::uint8_t> bytes);

  // The action's case name ("readClipboard"), and back; none for an unknown name.
  static std::string_view actionName(Action action);
  static std::optional<Action> actionNamed(std::string_view name);
};

}  // namespace tessline::protocol
