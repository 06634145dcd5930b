#include "platform/linux/X11GlobalSpace.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tessline::platform::desktop {
namespace {

TEST(X11GlobalSpace, PointsStartAtTheMainMonitorsCornerInScaledPixels) {
  const X11GlobalSpace space{1920, 200, 2};
  EXPECT_EQ(space.toRoot({0, 0}), std::pair(1920, 200));
  EXPECT_EQ(space.toRoot({10.75, 20.5}), std::pair(1941, 241));
  EXPECT_EQ(space.toRoot({-960, -100}), std::pair(0, 0));  // a monitor left of and above the main one
  EXPECT_EQ(space.toRoot({-0.1, -0.6}), std::pair(1919, 198));  // rounded down, not toward zero
  EXPECT_EQ(space.fromRoot(1941, 241), (Point{10.5, 20.5}));
  EXPECT_EQ(space.fromRoot(0, 0), (Point{-960, -100}));
}

TEST(X11GlobalSpace, FarOffPointsAreClamped) {
  const X11GlobalSpace space{0, 0, 1};
  EXPECT_EQ(space.toRoot({1e300, -1e300}), std::pair(1000000, -1000000));
}

}  // namespace
}  // namespace tessline::platform::desktop
