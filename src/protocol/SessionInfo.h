#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Bytes.h"
#include "protocol/MacDesktopMode.h"

namespace tessline::protocol {

// The `status` payload: what the viewer may do now. `display` and `canControl` are required; every
// other field is left out of the JSON when it has no value.
// Read and written under the rules every record shares (protocol/JsonFields.h): required keys,
// exact JSON types (integers only where the field is an integer: 1.0 is refused), unknown keys
// ignored, absent optional fields never written as null.
struct SessionInfo {
  std::string display;  // the display's name, or "Shared window"
  bool canControl = false;
  std::optional<std::int64_t> desktopWidth;   // points
  std::optional<std::int64_t> desktopHeight;  // points
  std::optional<std::int64_t> maxCaptureEdge;  // pixels
  std::optional<std::int64_t> deskVersion;
  std::optional<bool> sharesSound;
  std::optional<bool> advancedPointer;
  std::optional<bool> dragLock;
  std::optional<std::vector<MacDesktopMode>> desktopModes;
  std::optional<std::int32_t> activeDesktopModeID;
  std::optional<std::int32_t> originalDesktopModeID;
  std::optional<std::string> desktopModeMessage;
  std::optional<bool> windowOnly;
  std::optional<bool> textInputFocused;
  std::optional<bool> supportsViewerPointer;
  std::optional<bool> extendedKeyboard;
  std::optional<std::string> controlUnavailableReason;  // "viewOnly" or "accessibility"

  bool operator==(const SessionInfo&) const = default;

  // Compact JSON with the keys in declaration order.
  std::optional<Bytes> write() const;
  static std::optional<SessionInfo> read(std::span<const std::uint8_t> bytes);
};

}  // namespace tessline::protocol
