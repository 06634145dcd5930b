#pragma once

#include <optional>

#include "platform/Geometry.h"

namespace tessline::platform {

// Where the pointer is now. Main loop only; every answer is read fresh from the system.
class PointerLocation {
 public:
  virtual ~PointerLocation() = default;

  // In global display coordinates (points); none when the system cannot say.
  virtual std::optional<Point> current() const = 0;
};

}  // namespace tessline::platform
