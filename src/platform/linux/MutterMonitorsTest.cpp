#include "platform/linux/MutterMonitors.h"

#include <gtest/gtest.h>

#include "platform/linux/MutterInput.h"
#include "platform/linux/MutterLiveSession.h"

namespace tessline::platform::desktop {
namespace {

// Two monitors side by side, the primary on the right at scale 2, in logical layout: the primary
// is the origin and comes first, points are pixels over the scale, and the screens list is upside
// down from the primary's height.
TEST(MutterMonitorsTest, PlacesMonitorsInPointsFromThePrimary) {
  const MutterMonitors monitors({
      {"HDMI-1", "Left", 1920, 1080, 0, 0, false, 1, false},
      {"eDP-1", "Built-in", 2880, 1800, 1920, 0, false, 2, true},
  });
  const DisplayID left = MutterMonitors::idFor("HDMI-1"), main = MutterMonitors::idFor("eDP-1");
  ASSERT_NE(left, main);
  EXPECT_EQ(monitors.mainDisplay(), main);
  EXPECT_EQ(monitors.bounds(main), (Rect{0, 0, 1440, 900}));
  EXPECT_EQ(monitors.bounds(left), (Rect{-1920, 0, 1920, 1080}));
  EXPECT_EQ(monitors.currentMode(main), (Displays::Mode{1440, 900, 2880, 1800}));
  const auto screens = monitors.screens();
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[0], (Displays::Screen{main, {0, 0, 1440, 900}, 2}));
  EXPECT_EQ(screens[1], (Displays::Screen{left, {-1920, 900 - 1080, 1920, 1080}, 1}));
  EXPECT_EQ(monitors.bounds(12345), std::nullopt);
}

// In physical layout the places count in pixels: a monitor's place is divided by its own scale.
TEST(MutterMonitorsTest, PhysicalLayoutPlacesCountInPixels) {
  const MutterMonitors monitors({
      {"eDP-1", "", 2880, 1800, 0, 0, true, 2, true},
      {"DP-2", "", 1920, 1080, 0, 1800, true, 1, false},
  });
  EXPECT_EQ(monitors.bounds(MutterMonitors::idFor("DP-2")), (Rect{0, 1800, 1920, 1080}));
  EXPECT_EQ(monitors.bounds(MutterMonitors::idFor("eDP-1")), (Rect{0, 0, 1440, 900}));
}

TEST(MutterMonitorsTest, NoMonitorMeansNoDisplay) {
  const MutterMonitors none({});
  EXPECT_EQ(none.mainDisplay(), std::nullopt);
  EXPECT_TRUE(none.screens().empty());
}

// The pointer between the global space and a stream, with the monitor off the origin and at
// scale 2; a position left of or above the stream (negative) survives the hand-over.
TEST(MutterMonitorsTest, TheLiveSessionMapsPointerPositionsBothWays) {
  MutterLiveSession live;
  EXPECT_EQ(live.cursor(), std::nullopt);
  int owner = 0;
  live.attach(&owner, {"/rd", "/stream", Rect{-1920, 0, 1440, 900}, 2});
  EXPECT_EQ(live.cursor(), std::nullopt) << "no position before the stream says one";
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {100, 40}, {-3, -7}, {2879, 1799}}) {
    live.setCursor(x, y);
    const auto at = live.cursor();
    ASSERT_TRUE(at);
    EXPECT_EQ(*at, (Point{-1920 + x / 2.0, y / 2.0}));
    EXPECT_EQ(MutterLiveSession::toStream(*live.target(), *at), (Point{double(x), double(y)}));
  }
  int other = 0;
  live.detach(&other);
  EXPECT_TRUE(live.target()) << "only the recording attached detaches";
  live.detach(&owner);
  EXPECT_EQ(live.cursor(), std::nullopt);
}

// Keys land where the US layout has them: letters and digits on the main block (not the keypad),
// shifted characters on their key's second level, functions on their own keys.
TEST(MutterMonitorsTest, KeysymsFindTheirUsKeys) {
  struct Case {
    std::uint32_t keysym;
    MutterInput::Stroke stroke;
  };
  const std::vector<Case> cases = {
      {0x61, {30, false}},    // a: KEY_A
      {0x41, {30, true}},     // A
      {0x31, {2, false}},     // 1: KEY_1, not KP_1
      {0x21, {2, true}},      // !
      {0x20, {57, false}},    // space
      {0xff0d, {28, false}},  // Return
      {0xff1b, {1, false}},   // Escape
      {0xffbe, {59, false}},  // F1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keysym);
    EXPECT_EQ(MutterInput::usKeyFor(c.keysym), c.stroke);
  }
  EXPECT_EQ(MutterInput::usKeyFor(0xe9), std::nullopt);  // é: not on the US layout
}

}  // namespace
}  // namespace tessline::platform::desktop
