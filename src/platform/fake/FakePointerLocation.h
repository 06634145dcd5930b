#pragma once

#include "platform/PointerLocation.h"

namespace tessline::platform::fake {

// Answers with the scripted location.
class FakePointerLocation final : public PointerLocation {
 public:
  std::optional<Point> current() const override { return location; }

  std::optional<Point> location;
};

}  // namespace tessline::platform::fake
