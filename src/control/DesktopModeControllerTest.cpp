/*
 * Runs the controller against a fake loop, whose clock the tests advance by hand, and a fake
 * display that can be told to fail or to change from outside. Most tests begin a session on the
 * shared display, send requests under conditions that allow everything, and then alter one thing.
 * They check the returned outcome together with the display's resulting mode, so a refusal that
 * still switched the display would be noticed.
 */
#include "control/DesktopModeController.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/fake/FakeDesktopDisplay.h"
#include "platform/fake/FakeDesktopDisplays.h"
#include "platform/fake/FakeLoop.h"

namespace tessline::control {
namespace {

using Outcome = DesktopModeController::Outcome;
using platform::DesktopMode;
using platform::fake::FakeDesktopDisplay;
using platform::fake::FakeDesktopDisplays;
using platform::fake::FakeLoop;

constexpr DisplayID kShared = 3, kOtherDisplay = 4;
// The first value is the id used in requests. The fourth and fifth are the size the session info
// reports, so this mode appears there as 1, 1512, 982.
const DesktopMode kOriginal{1, 3024, 1964, 1512, 982, 120};
const DesktopMode kSmall{2, 2560, 1664, 1280, 832, 120};
const DesktopMode kSmaller{3, 2048, 1330, 1024, 665, 120};
const DesktopMode kUserChoice{5, 1440, 935, 1440, 935, 60};
const std::string kCouldNotSwitch(texts::couldNotSwitch);

// Filled by position: the four flags in the order Conditions declares them, then the selected
// display. Reordering the flags there would change what the tests switch on without a compile
// error.
DesktopModeController::Conditions allowed() { return {true, true, true, true, kShared}; }

// Members are initialised in declaration order, so the loop and displays must stand before the
// controller that receives them. The tests keep their own shared pointers and can steer or inspect
// the fakes while the controller uses them.
struct DesktopModeControllerTest : ::testing::Test {
  std::shared_ptr<FakeLoop> loop = std::make_shared<FakeLoop>();
  std::shared_ptr<FakeDesktopDisplays> displays = std::make_shared<FakeDesktopDisplays>();
  std::shared_ptr<FakeDesktopDisplay> display = std::make_shared<FakeDesktopDisplay>(
      kShared, std::vector<DesktopMode>{kOriginal, kSmall, kSmaller, kUserChoice}, kOriginal.id);
  std::unique_ptr<DesktopModeController> modes = std::make_unique<DesktopModeController>(loop, displays);

  void SetUp() override {
    // Registering the display after the controller is built is early enough, since the controller
    // opens displays only when a session begins or control is lost.
    displays->displays[kShared] = display;
    loop->advance(100);
  }
  void begin() { modes->beginSession(kShared, true); }
};

TEST_F(DesktopModeControllerTest, OpensASessionOnTheSharedDisplayOnlyWhenResizingIsAllowed) {
  modes->beginSession(kShared, false);
  EXPECT_FALSE(modes->desktopModes());
  EXPECT_TRUE(displays->opened.empty());
  // An empty display means a window share, which opens nothing even with resizing allowed.
  modes->beginSession(std::nullopt, true);
  EXPECT_FALSE(modes->desktopModes()) << "a window share";
  begin();
  ASSERT_TRUE(modes->desktopModes());
  EXPECT_EQ(modes->desktopModes()->display(), kShared);
  EXPECT_EQ(modes->desktopModes()->original().option.id, kOriginal.id);
}

TEST_F(DesktopModeControllerTest, AppliesTheRequestedSizeAndClearsTheMessage) {
  begin();
  // No mode in the fixture has id 999, so the switch fails although the request is heard.
  EXPECT_EQ(modes->setDesktopMode(999, allowed()), Outcome::failed);
  EXPECT_EQ(modes->desktopModeMessage(), kCouldNotSwitch);
  loop->advance(1);
  EXPECT_EQ(modes->setDesktopMode(kSmall.id, allowed()), Outcome::changed);
  EXPECT_FALSE(modes->desktopModeMessage());
  EXPECT_EQ(display->currentID(), kSmall.id);
  loop->advance(1);
  // This mode exists but the fake refuses it, which covers a failing switch as opposed to an
  // unknown id. The display must stay at the size applied before.
  display->failingModes = {kSmaller.id};
  EXPECT_EQ(modes->setDesktopMode(kSmaller.id, allowed()), Outcome::failed);
  EXPECT_EQ(modes->desktopModeMessage(), kCouldNotSwitch);
  EXPECT_EQ(display->currentID(), kSmall.id);
}

// The clock runs 100, 100.5, 100.69 and 100.7, and only the first and last of these requests reach
// the display.
TEST_F(DesktopModeControllerTest, RateLimitsRequestsCloserThanSevenTenthsOfASecond) {
  begin();
  EXPECT_EQ(modes->setDesktopMode(kSmall.id, allowed()), Outcome::changed) << "first request never limited";
  loop->advance(0.5);
  EXPECT_EQ(modes->setDesktopMode(kSmaller.id, allowed()), Outcome::rateLimited);
  EXPECT_EQ(display->currentID(), kSmall.id);
  loop->advance(0.19);
  EXPECT_EQ(modes->setDesktopMode(kSmaller.id, allowed()), Outcome::rateLimited)
      << "measured from the last accepted request, not the ignored one";
  // Exactly 0.7 s after the accepted request is enough, because the limit rejects only shorter
  // gaps. Had the ignored requests moved the stamp, just 0.01 s would have passed.
  loop->advance(0.01);
  EXPECT_EQ(modes->setDesktopMode(kSmaller.id, allowed()), Outcome::changed);
  EXPECT_EQ(display->applied, (std::vector<std::int32_t>{kSmall.id, kSmaller.id}));

  // A failed request counts as accepted for the limit, and a new session starts afresh.
  loop->advance(1);
  EXPECT_EQ(modes->setDesktopMode(999, allowed()), Outcome::failed);
  EXPECT_EQ(modes->setDesktopMode(kSmall.id, allowed()), Outcome::rateLimited);
  // The clock stands still from the failed request on, so only the stamp cleared by the new
  // session lets the last request through.
  ASSERT_TRUE(modes->restoreDesktopMode());
  begin();
  EXPECT_EQ(modes->setDesktopMode(kSmall.id, allowed()), Outcome::changed);
}

TEST_F(DesktopModeControllerTest, HearsRequestsOnlyUnderEveryCondition) {
  struct Case {
    const char* name;
    void (*change)(DesktopModeController::Conditions&);
  };
  // Each case spoils one condition of an otherwise allowed request, so a refusal can be put down
  // to that condition. The lambdas capture nothing, which lets them convert to the plain function
  // pointer in Case.
  const Case cases[] = {
      {"not established", [](auto& c) { c.established = false; }},
      {"control not enabled", [](auto& c) { c.controlEnabled = false; }},
      {"no accessibility", [](auto& c) { c.accessibilityGranted = false; }},
      {"resizing not allowed", [](auto& c) { c.allowsDisplayResize = false; }},
      {"another display selected", [](auto& c) { c.selected = kOtherDisplay; }},
      {"no display selected", [](auto& c) { c.selected.reset(); }},
  };
  begin();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DesktopModeController::Conditions conditions = allowed();
    c.change(conditions);
    EXPECT_EQ(modes->setDesktopMode(kSmall.id, conditions), Outcome::refused);
  }
  // A refusal returns before the clock stamp, the switch and the message, so none of them may show
  // a trace.
  EXPECT_TRUE(display->applied.empty());
  EXPECT_FALSE(modes->desktopModeMessage());
  EXPECT_EQ(modes->setDesktopMode(kSmall.id, allowed()), Outcome::changed) << "refusals do not start the limit";
}

// Neither a session nor a selection exists, so the two compare equal and the request gets past the
// conditions. It then fails for want of a session, where a selected display would have had it
// refused.
TEST_F(DesktopModeControllerTest, WithoutASessionAndNoDisplaySelectedTheRequestFails) {
  modes->beginSession(kShared, false);
  DesktopModeController::Conditions conditions = allowed();
  conditions.selected.reset();
  EXPECT_EQ(modes->setDesktopMode(kSmall.id, conditions), Outcome::failed);
  EXPECT_EQ(modes->desktopModeMessage(), kCouldNotSwitch);
}

TEST_F(DesktopModeControllerTest, AFailedRestoreStaysPendingAndBlocksFurtherChanges) {
  begin();
  ASSERT_EQ(modes->setDesktopMode(kSmall.id, allowed()), Outcome::changed);
  // From here the fake rejects restores, so the controller keeps owing one until this is switched
  // off.
  display->failRestore = true;
  EXPECT_FALSE(modes->restoreDesktopMode());
  EXPECT_TRUE(modes->displayRestorePending());
  ASSERT_TRUE(modes->desktopModes()) << "the session is kept";

  loop->advance(1);
  EXPECT_EQ(modes->setDesktopMode(kSmaller.id, allowed()), Outcome::refused);
  // The conditions allow everything, so the empty list and the message can come only from the
  // pending restore.
  const auto info = modes->sessionInfoValues(false, allowed());
  EXPECT_TRUE(info.desktopModes.empty());
  EXPECT_EQ(info.desktopModeMessage, std::string(texts::restoreFirst));

  // The next session start tries again and, while it still fails, opens no new session.
  modes->beginSession(kShared, true);
  EXPECT_TRUE(modes->displayRestorePending());
  // The count is still the one from the first begin, which shows that the kept session was not
  // replaced.
  EXPECT_EQ(displays->opened.size(), 1u);

  // A display reconfiguration retries as well.
  display->failRestore = false;
  // Passing false shows that the retry does not depend on an established session; only the
  // adoption of an outside change does.
  modes->displayReconfigured(false);
  EXPECT_FALSE(modes->displayRestorePending());
  EXPECT_FALSE(modes->desktopModes());
  EXPECT_EQ(display->currentID(), kOriginal.id);
}

TEST_F(DesktopModeControllerTest, SessionEndAfterAUserChangeLeavesTheUsersMode) {
  begin();
  ASSERT_EQ(modes->setDesktopMode(kSmall.id, allowed()), Outcome::changed);
  // Plays the user picking another mode while the viewer's size is applied.
  display->changeFromOutside(kUserChoice.id);
  modes->displayReconfigured(false);
  EXPECT_EQ(modes->desktopModes()->original().option.id, kOriginal.id) << "only in an established session";
  modes->displayReconfigured(true);
  EXPECT_EQ(modes->desktopModes()->original().option.id, kUserChoice.id);
  EXPECT_EQ(modes->sessionInfoValues(false, allowed()).originalDesktopModeID, kUserChoice.id);
  // The user's mode is now the original, so the restore succeeds without asking the display for
  // anything. The zero count below proves it, where a real restore would have undone the user's
  // choice.
  EXPECT_TRUE(modes->restoreDesktopMode());
  EXPECT_EQ(display->currentID(), kUserChoice.id);
  EXPECT_EQ(display->restores, 0);
}

TEST_F(DesktopModeControllerTest, ControlLeavingEnabledRestoresAndOpensAFreshSession) {
  begin();
  // No size has been applied yet, so the call returns early and the display is not opened again.
  modes->controlLeftEnabled(allowed());
  EXPECT_EQ(displays->opened.size(), 1u) << "nothing applied: the session stays as it is";

  ASSERT_EQ(modes->setDesktopMode(kSmall.id, allowed()), Outcome::changed);
  modes->controlLeftEnabled(allowed());
  EXPECT_EQ(display->currentID(), kOriginal.id);
  ASSERT_TRUE(modes->desktopModes());
  EXPECT_FALSE(modes->desktopModes()->appliedID());
  EXPECT_EQ(displays->opened, (std::vector<DisplayID>{kShared, kShared}));

  // Losing control does not clear the rate limit, so without this step the next request would come
  // at the same instant as the last one and be limited.
  loop->advance(1);
  ASSERT_EQ(modes->setDesktopMode(kSmall.id, allowed()), Outcome::changed);
  DesktopModeController::Conditions noResize = allowed();
  noResize.allowsDisplayResize = false;
  // The restore happens whatever the conditions say; they decide only whether a fresh session
  // follows.
  modes->controlLeftEnabled(noResize);
  EXPECT_EQ(display->currentID(), kOriginal.id);
  EXPECT_FALSE(modes->desktopModes());
}

TEST_F(DesktopModeControllerTest, DestroyingTheControllerRestoresAnAppliedSize) {
  begin();
  ASSERT_EQ(modes->setDesktopMode(kSmall.id, allowed()), Outcome::changed);
  // Runs the destructor while the fixture still holds the display, so its state can be read
  // afterwards.
  modes.reset();
  EXPECT_EQ(display->currentID(), kOriginal.id);
  EXPECT_FALSE(display->owed());
}

TEST_F(DesktopModeControllerTest, SessionInfoReportsSizesIdentifiersAndTheFirstMessageThatApplies) {
  begin();
  const auto values = modes->sessionInfoValues(false, allowed());
  EXPECT_EQ(values.desktopModes, modes->desktopModes()->offeredModes());
  EXPECT_EQ(values.desktopModes.size(), 4u);
  EXPECT_EQ(values.activeDesktopModeID, kOriginal.id);
  EXPECT_EQ(values.originalDesktopModeID, kOriginal.id);
  EXPECT_FALSE(values.desktopModeMessage) << "no outcome to report yet";

  struct Case {
    const char* name;
    void (*change)(DesktopModeController::Conditions&);
    std::string_view expected;
  };
  // The expected texts are those of default directions, as the fixture passes none. The second
  // case breaks two conditions at once to pin down their order.
  const Case cases[] = {
      {"resizing off", [](auto& c) { c.allowsDisplayResize = false; }, texts::turnOnResize},
      {"resizing off wins over no control",
       [](auto& c) {
         c.allowsDisplayResize = false;
         c.controlEnabled = false;
       },
       texts::turnOnResize},
      {"no control", [](auto& c) { c.controlEnabled = false; }, texts::needsControl},
      {"no accessibility", [](auto& c) { c.accessibilityGranted = false; }, texts::needsControl},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DesktopModeController::Conditions conditions = allowed();
    c.change(conditions);
    EXPECT_EQ(modes->sessionInfoValues(false, conditions).desktopModeMessage, std::string(c.expected));
  }
  DesktopModeController::Conditions resizeOff = allowed();
  resizeOff.allowsDisplayResize = false;
  EXPECT_TRUE(modes->sessionInfoValues(false, resizeOff).desktopModes.empty());

  ASSERT_EQ(modes->setDesktopMode(999, allowed()), Outcome::failed);
  EXPECT_EQ(modes->sessionInfoValues(false, allowed()).desktopModeMessage, kCouldNotSwitch);
  // The failed request above also started the limit, so the clock must move before the next one.
  loop->advance(1);
  ASSERT_EQ(modes->setDesktopMode(kSmall.id, allowed()), Outcome::changed);
  const auto applied = modes->sessionInfoValues(false, allowed());
  EXPECT_EQ(applied.activeDesktopModeID, kSmall.id);
  EXPECT_EQ(applied.originalDesktopModeID, kOriginal.id);
  EXPECT_EQ(applied.desktopModes, values.desktopModes);

  // An unreadable display yields no sizes and no current mode, yet the original is still known
  // from the session. The empty list then leads to the same message as having no other size.
  display->isValid = false;
  const auto unreadable = modes->sessionInfoValues(false, allowed());
  EXPECT_TRUE(unreadable.desktopModes.empty());
  EXPECT_FALSE(unreadable.activeDesktopModeID);
  EXPECT_EQ(unreadable.originalDesktopModeID, kOriginal.id);
  EXPECT_EQ(unreadable.desktopModeMessage, std::string(texts::noSmallerSizes));
}

TEST_F(DesktopModeControllerTest, SessionInfoWithoutOtherSizesOrForAWindow) {
  // Must come before the session begins, so that it opens on a display with a single mode. One
  // entry is not more than one, hence the message about no smaller sizes.
  display->modes = {kOriginal};
  begin();
  const auto only = modes->sessionInfoValues(false, allowed());
  EXPECT_EQ(only.desktopModes, (std::vector<protocol::MacDesktopMode>{{1, 1512, 982, true}}));
  EXPECT_EQ(only.desktopModeMessage, std::string(texts::noSmallerSizes));

  ASSERT_TRUE(modes->restoreDesktopMode());  // the session ends
  modes->beginSession(kShared, false);
  const auto none = modes->sessionInfoValues(false, allowed());
  EXPECT_TRUE(none.desktopModes.empty());
  EXPECT_FALSE(none.activeDesktopModeID);
  EXPECT_FALSE(none.originalDesktopModeID);
  EXPECT_EQ(none.desktopModeMessage, std::string(texts::noSmallerSizes));

  // A live session is opened on purpose: the window case returns before looking at it, so no sizes
  // or ids leak into the info.
  begin();
  const auto window = modes->sessionInfoValues(true, allowed());
  EXPECT_TRUE(window.desktopModes.empty());
  EXPECT_FALSE(window.activeDesktopModeID);
  EXPECT_FALSE(window.originalDesktopModeID);
  EXPECT_EQ(window.desktopModeMessage, std::string(texts::useZoom));
}

TEST_F(DesktopModeControllerTest, TheMessagesThatSayHowToAllowResizingComeFromTheDirections) {
  texts::Directions directions;
  directions.turnOnResize = texts::headlessTurnOnResize;
  directions.needsControl = texts::freedesktop::needsControl;
  // Replaces the fixture's controller before any session has begun. Only these two texts come from
  // the directions; the other messages are fixed constants or the stored outcome.
  modes = std::make_unique<DesktopModeController>(loop, displays, directions);
  begin();
  DesktopModeController::Conditions resizeOff = allowed();
  resizeOff.allowsDisplayResize = false;
  EXPECT_EQ(modes->sessionInfoValues(false, resizeOff).desktopModeMessage, std::string(texts::headlessTurnOnResize));
  DesktopModeController::Conditions noControl = allowed();
  noControl.controlEnabled = false;
  EXPECT_EQ(modes->sessionInfoValues(false, noControl).desktopModeMessage,
            std::string(texts::freedesktop::needsControl));
}

}  // namespace
}  // namespace tessline::control
