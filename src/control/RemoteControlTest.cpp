/*
 * Drives the controller through its public entry point against a fake platform and inspects what
 * it posted. The fakes record input events and laser calls and provide a clock that tests advance
 * by hand, so the 15 s and 3 s timeouts run without waiting. Most tests compare the complete list
 * of events, which also catches extra ones. Parameterised suites cover clicks, refusals,
 * scrolling, keys and laser placement; sequences over time, such as drags, have tests of their
 * own.
 */
#include "control/RemoteControl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

#include "platform/fake/FakePlatform.h"

namespace tessline::control {
namespace {

using Action = RemoteControl::Action;
using platform::InputInjector;
using MouseEvent = InputInjector::MouseEvent;
using MouseType = InputInjector::MouseType;
using KeyEvent = InputInjector::KeyEvent;
using ScrollEvent = InputInjector::ScrollEvent;
using LaserCall = platform::fake::FakePanels::LaserCall;

constexpr DisplayID kMain = 1;
constexpr DisplayID kRight = 2;  // to the right of the main display, 98 points lower down

class RemoteControlTest : public testing::Test {
 protected:
  // Starts each test from a state in which input is accepted: permission granted, two displays
  // attached and the pointer at (100, 100) on the main one. Tests then change just the condition
  // they are about.
  RemoteControlTest() {
    fakes.accessibility->setTrusted(true);
    fakes.displays->addDisplay(kMain, {0, 0, 1512, 982});
    fakes.displays->addDisplay(kRight, {1512, 98, 1920, 1080});
    fakes.pointerLocation->location = Point{100, 100};
  }

  // The defaults suit actions that ignore the position or the text, and aim at the main display.
  void handle(Action action, double x = 0, double y = 0, const std::string& text = {},
              DisplayID display = kMain) {
    control->handle({action, x, y, text}, display);
  }
  std::vector<MouseEvent> mouse() const { return fakes.input->mouseEvents(); }
  const platform::fake::FakePanels::LaserRecord& laser() const { return fakes.panels->laser(); }

  // Declared before the controller, because members are initialised in order and the controller is
  // built from this object's bundle.
  platform::fake::FakePlatform fakes = platform::fake::makePlatform();
  std::shared_ptr<RemoteControl> control = RemoteControl::create(fakes.bundle());
};

MouseEvent event(MouseType type, Point at, int button, std::optional<int> clickState) {
  return {type, at, button, clickState};
}

}  // namespace
}  // namespace tessline::control

namespace tessline::platform {
// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads sit in the namespaces
// of the types they print and not in the anonymous one. They make a failed comparison readable
// instead of a dump of bytes.
static void PrintTo(const InputInjector::MouseEvent& e, std::ostream* out) {
  *out << "{type " << static_cast<int>(e.type) << " at (" << e.location.x << ", " << e.location.y << ") button "
       << e.button << " clickState " << (e.clickState ? std::to_string(*e.clickState) : "none") << "}";
}
static void PrintTo(const InputInjector::KeyEvent& e, std::ostream* out) {
  *out << "{key " << e.keyCode << (e.down ? " down" : " up") << " flags 0x" << std::hex << e.flags << std::dec
       << " text \"" << e.text << "\"}";
}
static void PrintTo(const InputInjector::ScrollEvent& e, std::ostream* out) {
  *out << "{vertical " << e.vertical << " horizontal " << e.horizontal << "}";
}
}  // namespace tessline::platform

namespace tessline {
static void PrintTo(const Rect& r, std::ostream* out) {
  *out << "(" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << ")";
}
static void PrintTo(const Point& p, std::ostream* out) { *out << "(" << p.x << ", " << p.y << ")"; }
}  // namespace tessline

namespace tessline::control {
namespace {

// --- Clicks -------------------------------------------------------------------------------------

struct ClickCase {
  const char* name;
  Action action;
  double x, y;
  // Empty when the platform cannot tell where the pointer is.
  std::optional<Point> pointer;
  DisplayID display;
  std::vector<MouseEvent> expected;
};

// Combines the shared fixture with a parameter; WithParamInterface is used since the fixture
// already derives from testing::Test.
class Clicks : public RemoteControlTest, public testing::WithParamInterface<ClickCase> {};

TEST_P(Clicks, PressAndReleaseAtThePointWithoutAMove) {
  const auto& c = GetParam();
  // Also set for the positional clicks, whose cases leave it empty: they must not depend on the
  // pointer.
  fakes.pointerLocation->location = c.pointer;
  handle(c.action, c.x, c.y, {}, c.display);
  EXPECT_EQ(fakes.input->events.size(), c.expected.size());  // nothing but the two mouse events
  EXPECT_EQ(mouse(), c.expected);
}

// The expected pair for a left click: both halves carry the same point and click state.
std::vector<MouseEvent> left(Point at, int clickState = 1) {
  return {event(MouseType::leftDown, at, 0, clickState), event(MouseType::leftUp, at, 0, clickState)};
}
// The secondary button is number 1, the left one 0.
std::vector<MouseEvent> right(Point at) {
  return {event(MouseType::rightDown, at, 1, 1), event(MouseType::rightUp, at, 1, 1)};
}

// Positions scale by the size less one: 0.5 of 1511 is 755.5, 0.5 of 981 is 490.5, and on the
// right display 0.5 of 1919 is 959.5, added to its left edge at 1512. Pointer clicks ignore x and
// y and pull the pointer into the target display, so (2000, -5) becomes (1511, 0). The unknown
// pointer falls back to half the full size, (756, 491), and not to the (755.5, 490.5) of a click
// at 0.5, 0.5.
INSTANTIATE_TEST_SUITE_P(
    Cases, Clicks,
    testing::Values(
        ClickCase{"bottomRightCorner", Action::click, 1, 1, {}, kMain, left({1511, 981})},
        ClickCase{"topLeftCorner", Action::click, 0, 0, {}, kMain, left({0, 0})},
        ClickCase{"belowZeroGivesTheEdge", Action::click, -0.3, 0.5, {}, kMain, left({0, 490.5})},
        ClickCase{"aboveOneGivesTheEdge", Action::click, 0.5, 7, {}, kMain, left({755.5, 981})},
        ClickCase{"offsetDisplay", Action::click, 0.5, 0, {}, kRight, left({1512 + 959.5, 98})},
        ClickCase{"secondary", Action::secondaryClick, 1, 0, {}, kMain, right({1511, 0})},
        ClickCase{"pointerInside", Action::pointerClick, 0.9, 0.9, Point{100, 200}, kMain, left({100, 200})},
        ClickCase{"pointerClampedIn", Action::pointerClick, 0, 0, Point{2000, -5}, kMain, left({1511, 0})},
        ClickCase{"pointerOnAnotherDisplay", Action::pointerClick, 0, 0, Point{10, 10}, kRight,
                  left({1512, 98})},
        ClickCase{"pointerUnknownGivesTheCentre", Action::pointerClick, 0, 0, std::nullopt, kMain,
                  left({756, 491})},
        ClickCase{"secondOfADoubleClick", Action::pointerSecondClick, 0, 0, Point{30, 40}, kMain,
                  left({30, 40}, 2)},
        ClickCase{"pointerSecondary", Action::pointerSecondary, 0, 0, Point{1600, 990}, kMain,
                  right({1511, 981})}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Preconditions ------------------------------------------------------------------------------

struct Refusal {
  const char* name;
  bool trusted;
  double x, y;
  DisplayID display;
  std::optional<Rect> bounds;  // replaces the display's bounds when set
};

class Refusals : public RemoteControlTest, public testing::WithParamInterface<Refusal> {};

// Sends a range of actions under one failed precondition and expects no trace of any of them: no
// input, no panel, no drag and no timer.
TEST_P(Refusals, DoNothingAtAll) {
  const auto& c = GetParam();
  fakes.accessibility->setTrusted(c.trusted);
  // Changes the bounds alone; the screens list stays as the fixture set it up.
  if (c.bounds) fakes.displays->displayBounds[c.display] = *c.bounds;
  // Covers each kind of effect: clicks, drag, move, scroll, typing, key presses and the laser.
  // Even actions that ignore x and y must be refused when those are not finite.
  for (Action action : {Action::click, Action::secondaryClick, Action::pointerClick, Action::dragStart,
                        Action::move, Action::scroll, Action::text, Action::escape, Action::zoomIn,
                        Action::laserPoint})
    control->handle({action, c.x, c.y, "a"}, c.display);
  EXPECT_TRUE(fakes.input->events.empty());
  EXPECT_EQ(laser().made, 0);
  EXPECT_EQ(control->dragLocation(), std::nullopt);
  // A pending task would mean that a drag or laser timer had been started.
  EXPECT_EQ(fakes.loop->pendingCount(), 0u);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Each case breaks one condition and leaves the others valid. Display 77 was never added, and a
// size of exactly 1 is refused because the limit is strict.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    testing::Values(Refusal{"noAccessibility", false, 0.5, 0.5, kMain, {}},
                    Refusal{"xNotANumber", true, kNaN, 0.5, kMain, {}},
                    Refusal{"yInfinite", true, 0.5, -kInfinity, kMain, {}},
                    Refusal{"displayNotAttached", true, 0.5, 0.5, 77, {}},
                    Refusal{"onePointWide", true, 0.5, 0.5, kMain, Rect{0, 0, 1, 982}},
                    Refusal{"onePointTall", true, 0.5, 0.5, kMain, Rect{0, 0, 1512, 1}},
                    Refusal{"noSize", true, 0.5, 0.5, kMain, Rect{0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RemoteControlTest, TheBoundsJustOverOnePointAreEnough) {
  // The last point is at 1.5 - 1 = 0.5, so a click at (1, 1) lands there.
  fakes.displays->displayBounds[kMain] = {0, 0, 1.5, 1.5};
  handle(Action::click, 1, 1);
  EXPECT_EQ(mouse(), left({0.5, 0.5}));
}

TEST_F(RemoteControlTest, DragEndWorksWithoutThePermission) {
  handle(Action::dragStart);
  fakes.accessibility->setTrusted(false);
  // Breaks all the preconditions at once: no permission, positions that are not numbers and an
  // unknown display. The release must still go out.
  handle(Action::dragEnd, kNaN, kNaN, {}, 77);
  EXPECT_EQ(mouse().back(), event(MouseType::leftUp, {100, 100}, 0, std::nullopt));
  EXPECT_EQ(control->dragLocation(), std::nullopt);
}

// --- Moves and drags ----------------------------------------------------------------------------

TEST_F(RemoteControlTest, MoveWithoutADragMovesThePointerRelativeToWhereItIs) {
  // From (100, 100): x is 100 + 0.25 * 1512 = 478, and y is 100 - 491 = -391, raised to 0.
  handle(Action::move, 0.25, -0.5);
  // The fake pointer does not follow posted moves, so this one starts from (100, 100) again: 100 +
  // 1512 = 1612, lowered to 1511.
  handle(Action::move, 2, 0);  // a whole display width at most, then clamped to the last point
  fakes.pointerLocation->location = Point{-1500, 10};  // on a display to the left
  // The 2 counts as 1, giving -1500 + 1512 = 12, and y is 10 + 491 = 501. The clamp applies to the
  // result and not to the starting point; clamping the start first would have given 1511.
  handle(Action::move, 2, 0.5);
  EXPECT_EQ(mouse(), (std::vector<MouseEvent>{event(MouseType::moved, {478, 0}, 0, std::nullopt),
                                              event(MouseType::moved, {1511, 100}, 0, std::nullopt),
                                              event(MouseType::moved, {12, 501}, 0, std::nullopt)}));
}

TEST_F(RemoteControlTest, DragPressesAtThePointerFollowsMovesAndReleasesWhereItIs) {
  handle(Action::dragStart, 0.9, 0.9);  // the position is not used
  EXPECT_EQ(control->dragLocation(), (Point{100, 100}));
  handle(Action::dragStart, 0.1, 0.1);  // already dragging: nothing
  // 100 + 0.5 * 1512 = 856.
  handle(Action::move, 0.5, 0);
  fakes.pointerLocation->location = Point{5, 5};  // the drag moves from its own location
  // Continues from (856, 100) and not from (5, 5): 856 + 756 = 1612 is lowered to 1511. The y of 2
  // counts as 1, so 100 + 982 = 1082 is lowered to 981.
  handle(Action::move, 0.5, 2);
  EXPECT_EQ(control->dragLocation(), (Point{1511, 981}));
  handle(Action::dragEnd);
  handle(Action::dragEnd);  // no drag: nothing
  EXPECT_EQ(mouse(), (std::vector<MouseEvent>{event(MouseType::leftDown, {100, 100}, 0, 1),
                                              event(MouseType::leftDragged, {856, 100}, 0, std::nullopt),
                                              event(MouseType::leftDragged, {1511, 981}, 0, std::nullopt),
                                              event(MouseType::leftUp, {1511, 981}, 0, std::nullopt)}));
}

// x rises from -40 to 0 and y drops from 5000 to 981, the last point of a display 982 high.
TEST_F(RemoteControlTest, DragStartClampsThePointerIntoTheDisplay) {
  fakes.pointerLocation->location = Point{-40, 5000};
  handle(Action::dragStart);
  EXPECT_EQ(mouse(), (std::vector<MouseEvent>{event(MouseType::leftDown, {0, 981}, 0, 1)}));
}

TEST_F(RemoteControlTest, AClickFirstEndsTheDrag) {
  handle(Action::dragStart);
  handle(Action::click, 0, 0);
  // The drag's release comes before the click's press and carries no click state, unlike the
  // release that belongs to a click.
  auto expected = std::vector<MouseEvent>{event(MouseType::leftDown, {100, 100}, 0, 1),
                                          event(MouseType::leftUp, {100, 100}, 0, std::nullopt)};
  for (const auto& e : left({0, 0})) expected.push_back(e);
  EXPECT_EQ(mouse(), expected);
  // Far past the 15 s timeout, so a timer left running would have posted another release by now.
  fakes.loop->advance(60);
  EXPECT_EQ(mouse().size(), expected.size());  // the safety release was called off
}

TEST_F(RemoteControlTest, ADragNotRenewedForFifteenSecondsIsReleasedAtItsLastLocation) {
  handle(Action::dragStart);
  fakes.loop->advance(10);
  // Reaches (100 + 378, 100 + 491) = (478, 591), which is where the release is expected.
  handle(Action::move, 0.25, 0.5);  // moves do not renew
  // 14.9 s after the start the drag still holds; the next 0.1 s completes the 15.
  fakes.loop->advance(4.9);
  EXPECT_TRUE(control->dragLocation());
  fakes.loop->advance(0.1);
  EXPECT_EQ(control->dragLocation(), std::nullopt);
  EXPECT_EQ(mouse().back(), event(MouseType::leftUp, {478, 591}, 0, std::nullopt));
  // Press, drag and release; the timeout posts a single event.
  EXPECT_EQ(mouse().size(), 3u);
}

TEST_F(RemoteControlTest, DragRenewPushesTheReleaseFifteenSecondsOut) {
  handle(Action::dragStart);
  fakes.loop->advance(10);
  // Moves the deadline from 15 s to 25 s after the start. The checks below fall at 24.9 s and 25
  // s.
  handle(Action::dragRenew);
  fakes.loop->advance(14.9);
  EXPECT_TRUE(control->dragLocation());
  fakes.loop->advance(0.1);
  EXPECT_EQ(control->dragLocation(), std::nullopt);
  // Press and release only: renewing posts nothing.
  EXPECT_EQ(mouse().size(), 2u);
}

TEST_F(RemoteControlTest, DragRenewWithoutADragDoesNothing) {
  handle(Action::dragRenew);
  // No timer may start either, or it would later run for a drag that never existed.
  EXPECT_EQ(fakes.loop->pendingCount(), 0u);
  EXPECT_TRUE(fakes.input->events.empty());
}

TEST_F(RemoteControlTest, TimersDoNothingOnceTheControlIsGone) {
  handle(Action::dragStart);
  handle(Action::laserPoint, 0.5, 0.5);
  const auto posted = fakes.input->events.size();
  // Drops the only strong reference while both the drag and the laser timer are pending. Were the
  // timers to hold the controller strongly, it would survive this and post a release.
  control.reset();
  fakes.loop->advance(60);
  EXPECT_EQ(fakes.input->events.size(), posted);
}

// --- Scrolling ----------------------------------------------------------------------------------

struct ScrollCase {
  // Given in the event's order, x then y, while the expected value lists vertical before
  // horizontal. A swap of the axes therefore fails the cases with unequal amounts.
  double x, y;
  ScrollEvent expected;
};

class Scrolls : public RemoteControlTest, public testing::WithParamInterface<ScrollCase> {};

TEST_P(Scrolls, AreClampedAndTruncatedTowardZero) {
  handle(Action::scroll, GetParam().x, GetParam().y);
  ASSERT_EQ(fakes.input->events.size(), 1u);
  EXPECT_EQ(fakes.input->scrollEvents().front(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Scrolls,
                         testing::Values(ScrollCase{0, 4000, {1500, 0}}, ScrollCase{-12.7, 0, {0, -12}},
                                         ScrollCase{1e12, -1e12, {-1500, 1500}},
                                         ScrollCase{0.99, -0.99, {0, 0}}, ScrollCase{-1500.5, 1499.9, {1499, -1500}}));

// --- Typing and keys ----------------------------------------------------------------------------

std::vector<KeyEvent> typed(const std::vector<std::string>& characters) {
  // Each character is expected as a press and a release with key code 0, no flags and the same
  // text.
  std::vector<KeyEvent> events;
  for (const auto& c : characters) {
    events.push_back({0, true, 0, c});
    events.push_back({0, false, 0, c});
  }
  return events;
}

TEST_F(RemoteControlTest, TextIsTypedOneUserPerceivedCharacterAtATime) {
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // 8 UTF-16 units
  // The family is five code points but has to arrive as one key press; splitting by code point
  // would type its members separately.
  handle(Action::text, 0, 0, "h\u00E9" + family + "!");
  EXPECT_EQ(fakes.input->keyEvents(), typed({"h", "\u00E9", family, "!"}));
}

TEST_F(RemoteControlTest, TextStopsAfterThreeHundredCharacters) {
  // 301 characters in total: the "b" is the 300th and still typed, the "c" is one too many.
  handle(Action::text, 0, 0, std::string(299, 'a') + "bc");
  const auto keys = fakes.input->keyEvents();
  // 300 characters with two events each. ASSERT guards the index used next.
  ASSERT_EQ(keys.size(), 600u);
  // Index 598 is the press of the 300th character; 599 is its release.
  EXPECT_EQ(keys[598].text, "b");
}

TEST_F(RemoteControlTest, CharactersOverTwentyUtf16UnitsAreSkipped) {
  // A letter followed by combining marks is one cluster of any length, with one UTF-16 unit per
  // code point. That puts 1 + 20 = 21 units just over the limit and 1 + 19 = 20 exactly on it.
  std::string long21 = "e", long20 = "o";
  for (int i = 0; i < 20; ++i) long21 += "\u0301";
  for (int i = 0; i < 19; ++i) long20 += "\u0301";
  // The accepted character comes after the skipped one, which shows that typing goes on instead of
  // stopping there.
  handle(Action::text, 0, 0, "x" + long21 + long20);
  EXPECT_EQ(fakes.input->keyEvents(), typed({"x", long20}));
}

TEST_F(RemoteControlTest, EmptyTextTypesNothing) {
  handle(Action::text, 0, 0, "");
  EXPECT_TRUE(fakes.input->events.empty());
}

struct KeyCase {
  Action action;
  std::uint16_t code;
  std::uint64_t flags;
};

class KeyActions : public RemoteControlTest, public testing::WithParamInterface<KeyCase> {};

TEST_P(KeyActions, PressDownThenUpWithTheSameFlags) {
  // The position is valid but must have no influence on the key pressed.
  handle(GetParam().action, 0.5, 0.5);
  const std::vector<KeyEvent> expected{{GetParam().code, true, GetParam().flags, {}},
                                       {GetParam().code, false, GetParam().flags, {}}};
  EXPECT_EQ(fakes.input->keyEvents(), expected);
  // The key list alone would miss a stray mouse or scroll event, so the total is checked too.
  EXPECT_EQ(fakes.input->events.size(), 2u);
}

// A literal instead of the platform constant, so a changed constant would be noticed.
constexpr std::uint64_t kCommand = 0x100000;

INSTANTIATE_TEST_SUITE_P(Cases, KeyActions,
                         testing::Values(KeyCase{Action::escape, 53, 0}, KeyCase{Action::enter, 36, 0},
                                         KeyCase{Action::backspace, 51, 0}, KeyCase{Action::tab, 48, 0},
                                         KeyCase{Action::left, 123, 0}, KeyCase{Action::right, 124, 0},
                                         KeyCase{Action::up, 126, 0}, KeyCase{Action::down, 125, 0},
                                         KeyCase{Action::undo, 6, kCommand}, KeyCase{Action::copy, 8, kCommand},
                                         KeyCase{Action::paste, 9, kCommand},
                                         KeyCase{Action::spotlight, 49, kCommand},
                                         KeyCase{Action::zoomIn, 24, kCommand},
                                         KeyCase{Action::zoomOut, 27, kCommand}));

// --- Laser --------------------------------------------------------------------------------------

struct LaserCase {
  const char* name;
  DisplayID display;
  double x, y;
  Rect expected;  // in the screens list's space: bottom-left origin, y up
};

class LaserPlacement : public RemoteControlTest, public testing::WithParamInterface<LaserCase> {};

// Also confirms that pointing with the laser posts no input: the real pointer stays where it is.
TEST_P(LaserPlacement, SlidesTheSquarePanelAcrossTheScreen) {
  handle(Action::laserPoint, GetParam().x, GetParam().y, {}, GetParam().display);
  EXPECT_TRUE(laser().visible);
  EXPECT_EQ(laser().frame, GetParam().expected);
  EXPECT_TRUE(fakes.input->events.empty());
}

// The right display's screen frame is (1512, -196, 1920, 1080): its top is 98 points below the
// main screen's.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaserPlacement,
    testing::Values(LaserCase{"topLeftOfMain", kMain, 0, 0, {0, 958, 24, 24}},
                    LaserCase{"bottomRightOfMain", kMain, 1, 1, {1488, 0, 24, 24}},
                    LaserCase{"topLeftOfRight", kRight, 0, 0, {1512, 860, 24, 24}},
                    LaserCase{"bottomRightOfRight", kRight, 1, 1, {1512 + 1896, -196, 24, 24}},
                    LaserCase{"clampedToTheScreen", kRight, -3, 9, {1512, -196, 24, 24}},
                    LaserCase{"middle", kMain, 0.5, 0.25, {744, 718.5, 24, 24}}),
    [](const auto& info) { return std::string(info.param.name); });

// The second point comes at 2 s and moves the hiding to 5 s. At 4.9 s the dot is still visible,
// although the first point's own deadline, 3 s, has passed.
TEST_F(RemoteControlTest, LaserHidesThreeSecondsAfterTheLastPoint) {
  handle(Action::laserPoint, 0.5, 0.5);
  fakes.loop->advance(2);
  handle(Action::laserPoint, 0.6, 0.5);
  fakes.loop->advance(2.9);
  EXPECT_TRUE(laser().visible);
  fakes.loop->advance(0.1);
  EXPECT_FALSE(laser().visible);
  handle(Action::laserPoint, 0.5, 0.5);
  EXPECT_TRUE(laser().visible);
  EXPECT_EQ(laser().made, 1);  // one panel, reused
}

TEST_F(RemoteControlTest, LaserOffAndAMissingScreenHideTheDot) {
  handle(Action::laserPoint, 0.5, 0.5);
  handle(Action::laserOff);
  EXPECT_FALSE(laser().visible);
  // Hiding also cancels the timer, so nothing is left to run.
  EXPECT_EQ(fakes.loop->pendingCount(), 0u);

  handle(Action::laserPoint, 0.5, 0.5);
  // Removes the main display's entry, the first one added. The event still passes the bounds check
  // and reaches the laser code, which then finds no frame.
  fakes.displays->screenList.erase(fakes.displays->screenList.begin());  // bounds remain, no screen
  handle(Action::laserPoint, 0.5, 0.5);
  EXPECT_FALSE(laser().visible);
  // The last call has to be a hide: leaving the old dot in place would show it for a screen no
  // longer listed.
  EXPECT_EQ(laser().calls.back().kind, LaserCall::Kind::hide);
  EXPECT_EQ(fakes.loop->pendingCount(), 0u);
}

TEST_F(RemoteControlTest, HideLaserBeforeAnyPointMakesNoPanel) {
  // Covers both ways in, the direct call and the event; neither may create a panel merely to hide
  // it.
  control->hideLaser();
  handle(Action::laserOff);
  EXPECT_EQ(laser().made, 0);
}

// --- Permission ---------------------------------------------------------------------------------

// The trust is asked at each event: the once-a-second watch may not have seen a withdrawal yet.
TEST_F(RemoteControlTest, EveryEventWaitsForTheAccessibilityTrustAtThatMoment) {
  fakes.accessibility->setTrusted(false);
  handle(Action::click, 0, 0);
  EXPECT_TRUE(fakes.input->events.empty());
  // The same controller accepts the next event once trust is back, so it keeps no remembered
  // answer.
  fakes.accessibility->setTrusted(true);
  handle(Action::click, 0, 0);
  EXPECT_EQ(mouse(), left({0, 0}));
}

}  // namespace
}  // namespace tessline::control
