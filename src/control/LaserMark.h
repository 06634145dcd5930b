#pragma once

#include <vector>

#include "platform/Geometry.h"

namespace tessline::control {

// The laser dot: a red disc with a white rim and a soft black edge. Given as drawing steps so that
// every panel backend paints exactly the same thing; the steps are painted in order, later over
// earlier.
class LaserMark {
 public:
  // The laser panel is a square of this side, in points.
  static constexpr double panelSide = 24;

  struct Colour {  // sRGB components in [0, 1]
    double red = 0, green = 0, blue = 0, alpha = 1;
    bool operator==(const Colour&) const = default;
  };

  struct Step {
    enum class Kind { stroke, fill };
    Kind kind = Kind::fill;
    Rect circle;         // the circle's bounding square, in the view's coordinates
    Colour colour;
    double lineWidth = 0;  // strokes only; centred on the circle's outline
    bool operator==(const Step&) const = default;
  };

  // The steps for a view of `bounds` (its origin at 0, 0).
  static std::vector<Step> drawing(Size bounds);
};

}  // namespace tessline::control
