#pragma once

#include <optional>

#include "platform/Geometry.h"

namespace tessline::platform {

// Where the pointer is now. Main loop only; every answer is as the system has it then (an
// implementation may keep it until the system announces a move).
class PointerLocation {
 public:
  virtual ~PointerLocation() = default;

  // In global display coordinates (points); none when the system cannot say.
  virtual std::optional<Point> current() const = 0;
};

}  // namespace tessline::platform
