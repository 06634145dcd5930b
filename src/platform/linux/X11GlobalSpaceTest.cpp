#include "platform/linux/X11GlobalSpace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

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

// AT-SPI's screen extents are root pixels; the text-focus watch compares them with display bounds
// in points from the main monitor's corner.
TEST(X11GlobalSpace, RootPixelRectanglesBecomePointsFromTheMainMonitor) {
  struct Case {
    const char* what;
    X11GlobalSpace space;
    int x, y, width, height;
    Rect expected;
  };
  const std::vector<Case> cases = {
      {"one monitor, scale 1", {0, 0, 1}, 100, 50, 300, 40, {100, 50, 300, 40}},
      {"one monitor, scale 2", {0, 0, 2}, 100, 50, 300, 40, {50, 25, 150, 20}},
      {"main monitor right of another, scale 2", {1920, 0, 2}, 1920 + 200, 100, 300, 40, {100, 50, 150, 20}},
      {"on the monitor left of the main one, scale 2", {1920, 0, 2}, 100, 100, 300, 40, {-910, 50, 150, 20}},
      {"main monitor below another, scale 1", {0, 1080, 1}, 10, 1080 + 20, 30, 40, {10, 20, 30, 40}},
  };
  for (const Case& test : cases)
    EXPECT_EQ(test.space.fromRoot(test.x, test.y, test.width, test.height), test.expected) << test.what;
}

TEST(X11GlobalSpace, FarOffPointsAreClamped) {
  const X11GlobalSpace space{0, 0, 1};
  EXPECT_EQ(space.toRoot({1e300, -1e300}), std::pair(1000000, -1000000));
}

}  // namespace
}  // namespace tessline::platform::desktop
