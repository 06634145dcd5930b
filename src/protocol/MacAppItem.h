#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Bytes.h"

namespace tessline::protocol {

// One running application in a `DeskReply`. `icon` is optional; the other keys are required.
struct MacAppItem {
  std::int32_t id = 0;  // process identifier
  std::string name;
  std::optional<Bytes> icon;  // image data, carried as Base64
  bool active = false;        // the application is frontmost

  bool operator==(const MacAppItem&) const = default;

  nlohmann::ordered_json toJson() const;
  static std::optional<MacAppItem> fromJson(const nlohmann::json& value);
};

}  // namespace tessline::protocol
