#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>

namespace tessline::protocol {

// One desktop size the viewer may switch the shared display to (element of
// `SessionInfo::desktopModes`). Every key is required.
struct MacDesktopMode {
  std::int32_t id = 0;       // the display-mode identifier
  std::int64_t width = 0;    // points
  std::int64_t height = 0;   // points
  bool hiDPI = false;        // two pixels per point

  bool operator==(const MacDesktopMode&) const = default;

  nlohmann::ordered_json toJson() const;
  static std::optional<MacDesktopMode> fromJson(const nlohmann::json& value);
};

}  // namespace tessline::protocol
