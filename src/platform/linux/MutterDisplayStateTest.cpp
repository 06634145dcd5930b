/*
 * Checks, on plain values and without a bus, how a layout is worked out when one monitor changes
 * its mode, when such a change is refused, and that mode names give distinct positive numbers. A
 * short list of placed monitors is turned into a full display state by stateOf, and layoutOf
 * builds the layout expected back, so that a case reads as before and after. Layouts are mostly
 * compared whole, so the order of the logical monitors, the primary flag and the transform count
 * as much as the places.
 */
#include "platform/linux/MutterDisplayState.h"

#include <gtest/gtest.h>

namespace tessline::platform::desktop {
namespace {

using Mode = MutterDisplayState::Mode;

// The id comes from the size alone, so modes of equal size share it whatever their scales: two
// such modes in one monitor's list could not be told apart by id. The first scale doubles as the
// preferred one, so `scales` must not be empty; {1, 2} prefers 1.
Mode mode(int width, int height, std::vector<double> scales = {1, 2}, bool current = false) {
  const std::string id = std::to_string(width) + "x" + std::to_string(height) + "@60.000";
  return {id, width, height, 60, scales.front(), scales, current, false, false};
}

// A monitor whose modes are `modes`, the first of them current, placed by its own logical monitor.
struct Placed {
  std::string connector;
  std::vector<Mode> modes;
  int x = 0, y = 0;
  double scale = 1;
  std::uint32_t transform = 0;
};

MutterDisplayState stateOf(const std::vector<Placed>& placed, bool physical = false) {
  MutterDisplayState state;
  state.serial = 7;
  state.physicalLayout = physical;
  for (const Placed& p : placed) {
    MutterDisplayState::Monitor monitor{p.connector, "V", "P", p.connector + "-serial", p.modes, ""};
    // Marks the monitor's own copy, so a Mode shared between cases stays not current. Each placed
    // monitor needs at least one mode, as front() of an empty list is undefined.
    monitor.modes.front().current = true;
    state.monitors.push_back(monitor);
    // The emptiness is read before the push, so the first monitor placed becomes the primary one
    // and the later ones do not.
    state.logical.push_back({p.x, p.y, p.scale, p.transform, state.logical.empty(), {p.connector}});
  }
  return state;
}

struct Expected {
  std::string connector, mode;
  int x = 0, y = 0;
  double scale = 1;
};

// Follows stateOf in making the first entry primary, so the expected monitors must be listed in
// the order they were placed. The transform is fixed at 0; a turned monitor has to be checked
// field by field.
MutterLayout layoutOf(const std::vector<Expected>& expected) {
  MutterLayout layout;
  for (const Expected& e : expected)
    layout.logical.push_back({e.x, e.y, e.scale, 0, layout.logical.empty(), {{e.connector, e.mode}}});
  return layout;
}

// One monitor changes; its neighbours to the right and below follow its new edge, those left of
// it and above it stay, and every other monitor keeps its mode. Sizes count in logical pixels
// (pixels over the scale) in a logical layout and in pixels in a physical one.
TEST(MutterDisplayStateTest, AChangedMonitorKeepsItsNeighboursTouching) {
  struct Case {
    const char* what;
    MutterDisplayState state;
    std::string connector, modeId;
    double scale;
    MutterLayout expected;
  };
  // At scale 2, hidpi is 1440 logical pixels wide and retina 960, so a right neighbour goes from
  // 1440 to 960. With oneOnly the scale falls back to 1 and the width becomes 1920, so the
  // neighbour moves right although the mode has fewer pixels.
  const auto big = mode(2560, 1440), full = mode(1920, 1080), hidpi = mode(2880, 1800);
  const auto retina = mode(1920, 1200), oneOnly = mode(1920, 1200, {1});
  const std::vector<Case> cases = {
      {"shrinking the left one pulls the right one in",
       stateOf({{"DP-1", {big, full}, 0, 0}, {"HDMI-1", {full}, 2560, 0}}), "DP-1", full.id, 1,
       layoutOf({{"DP-1", full.id, 0, 0, 1}, {"HDMI-1", full.id, 1920, 0, 1}})},
      {"growing the bottom one leaves the one above",
       stateOf({{"DP-1", {full, big}, 0, 1080}, {"HDMI-1", {full}, 0, 0}}), "DP-1", big.id, 1,
       layoutOf({{"DP-1", big.id, 0, 1080, 1}, {"HDMI-1", full.id, 0, 0, 1}})},
      {"shrinking the top one pulls the one below up",
       stateOf({{"DP-1", {big, full}, 0, 0}, {"HDMI-1", {full}, 0, 1440}}), "DP-1", full.id, 1,
       layoutOf({{"DP-1", full.id, 0, 0, 1}, {"HDMI-1", full.id, 0, 1080, 1}})},
      {"at scale 2 in a logical layout the edge moves by logical pixels",
       stateOf({{"eDP-1", {hidpi, retina}, 0, 0, 2}, {"DP-2", {full}, 1440, 0}}), "eDP-1", retina.id, 2,
       layoutOf({{"eDP-1", retina.id, 0, 0, 2}, {"DP-2", full.id, 960, 0, 1}})},
      {"a mode without the scale takes its preferred one",
       stateOf({{"eDP-1", {hidpi, oneOnly}, 0, 0, 2}, {"DP-2", {full}, 1440, 0}}), "eDP-1", oneOnly.id, 2,
       layoutOf({{"eDP-1", oneOnly.id, 0, 0, 1}, {"DP-2", full.id, 1920, 0, 1}})},
      {"in a physical layout the edge moves by pixels",
       stateOf({{"eDP-1", {hidpi, retina}, 0, 0, 2}, {"DP-2", {full}, 2880, 0}}, true), "eDP-1", retina.id, 2,
       layoutOf({{"eDP-1", retina.id, 0, 0, 2}, {"DP-2", full.id, 1920, 0, 1}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty optional compares unequal to a layout, so a change wrongly refused shows up as a
    // failed case and is not dereferenced.
    EXPECT_EQ(layoutWithMode(c.state, c.connector, c.modeId, c.scale), c.expected);
  }
}

// A monitor turned by a quarter is as wide as its mode is high.
TEST(MutterDisplayStateTest, AQuarterTurnSwapsTheEdgeThatMoves) {
  const auto big = mode(2560, 1440), full = mode(1920, 1080);
  // Transform 1 makes the 2560x1440 mode 1440 wide, which is why the neighbour starts at x 1440.
  // In the 1920x1080 mode the turned monitor is 1080 wide, and the neighbour must follow to 1080.
  const auto state = stateOf({{"DP-1", {big, full}, 0, 0, 1, 1}, {"HDMI-1", {full}, 1440, 0}});
  const auto layout = layoutWithMode(state, "DP-1", full.id, 1);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->logical.at(0).transform, 1u);
  EXPECT_EQ(layout->logical.at(1).x, 1080);
}

TEST(MutterDisplayStateTest, RefusesWhatItCannotChange) {
  const auto big = mode(2560, 1440), full = mode(1920, 1080);
  auto mirrored = stateOf({{"DP-1", {big, full}}, {"DP-2", {big}}});
  // stateOf gives each connector a logical monitor of its own; mirroring needs one that holds
  // both.
  mirrored.logical = {{0, 0, 1, 0, true, {"DP-1", "DP-2"}}};
  auto off = stateOf({{"DP-1", {big, full}}});
  // The logical monitor stays in the list, so the missing current mode is the only thing that
  // tells this monitor is off.
  off.monitors.front().modes.front().current = false;
  const struct {
    const char* what;
    MutterDisplayState state;
    std::string connector, modeId;
  } cases[] = {
      {"no such monitor", stateOf({{"DP-1", {big, full}}}), "HDMI-9", full.id},
      {"a mode it does not offer", stateOf({{"DP-1", {big, full}}}), "DP-1", "640x480@60.000"},
      {"a mirrored monitor", mirrored, "DP-1", full.id},
      {"a monitor that is off", off, "DP-1", full.id},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(layoutWithMode(c.state, c.connector, c.modeId, 1), std::nullopt);
  }
}

TEST(MutterDisplayStateTest, ModeNumbersArePositiveAndTellModesApart) {
  // Some names differ only in the refresh rate or in a trailing "i", so a number made from the
  // size alone would fail here.
  const std::vector<std::string> names = {"1920x1080@60.000", "1920x1080@59.940", "1920x1080@60.000i", "", "1x1@1"};
  std::vector<std::int32_t> numbers;
  for (const auto& name : names) {
    const std::int32_t number = mutterModeNumber(name);
    EXPECT_GT(number, 0) << name;
    // A fresh copy of the name must give the same number: the characters count, not the string
    // object.
    EXPECT_EQ(number, mutterModeNumber(std::string(name))) << name;
    for (std::int32_t other : numbers) EXPECT_NE(number, other) << name;
    numbers.push_back(number);
  }
}

}  // namespace
}  // namespace tessline::platform::desktop
