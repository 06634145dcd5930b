/*
 * Checks the laser dot's drawing steps, including their order, and how the circle follows the view
 * size.
 */
#include "control/LaserMark.h"

#include <gtest/gtest.h>

namespace tessline::control {
namespace {

using Step = LaserMark::Step;

TEST(LaserMark, StrokesBlackThenWhiteThenFillsRedInsideAThreePointInset) {
  // 24 less 3 on both sides leaves 18.
  const Rect circle{3, 3, 18, 18};
  const std::vector<Step> expected{
      {Step::Kind::stroke, circle, {0, 0, 0, 0.82}, 5},
      {Step::Kind::stroke, circle, {1, 1, 1, 1}, 2},
      {Step::Kind::fill, circle, {1.0, 0.16, 0.13, 1.0}, 0},
  };
  EXPECT_EQ(LaserMark::drawing({LaserMark::panelSide, LaserMark::panelSide}), expected);
}

TEST(LaserMark, FollowsTheViewSize) {
  // Width 40 - 6 = 34, height 30 - 6 = 24.
  for (const auto& step : LaserMark::drawing({40, 30})) EXPECT_EQ(step.circle, (Rect{3, 3, 34, 24}));
}

}  // namespace
}  // namespace tessline::control
