/*
 * Reports a computer name the test can replace, or clear to imitate a system without one.
 */
#pragma once

#include <optional>
#include <string>

#include "platform/SystemInfo.h"

namespace tessline::platform::fake {

class FakeSystemInfo final : public SystemInfo {
 public:
  std::optional<std::string> computerName() const override { return name; }

  std::optional<std::string> name = "Studio";
};

}  // namespace tessline::platform::fake
