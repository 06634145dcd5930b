#pragma once

#include <vector>

#include "platform/Geometry.h"
#include "platform/Panels.h"

namespace tessline::control {

// The laser dot: a red disc with a white rim and a soft black edge. Given as drawing steps so that
// every panel backend paints exactly the same thing; the steps are painted in order, later over
// earlier.
class LaserMark {
 public:
  // The laser panel is a square of this side, in points.
  static constexpr double panelSide = 24;

  using Colour = platform::PanelDrawing::Colour;
  using Step = platform::PanelDrawing::Step;

  // The steps for a view of `bounds` (its origin at 0, 0).
  static std::vector<Step> drawing(Size bounds);
  // What the laser panel paints: the steps for the panel's square.
  static platform::PanelDrawing panel() { return {{panelSide, panelSide}, drawing({panelSide, panelSide})}; }
};

}  // namespace tessline::control
