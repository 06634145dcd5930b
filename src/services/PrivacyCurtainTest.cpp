/*
 * Drives the curtain against fake screens, panels, events and a fake loop, and checks which
 * windows exist after each step. A screen change takes three steps here: the screen list is
 * replaced, the event is fired, and the loop is run so that the posted refit happens. Tests that
 * need something to occur between the event and the refit do these steps by hand instead of
 * calling screensChanged.
 */
#include "services/PrivacyCurtain.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/fake/FakeDisplays.h"
#include "platform/fake/FakeLoop.h"
#include "platform/fake/FakePanels.h"
#include "platform/fake/FakeSystemEvents.h"

namespace tessline::services {
namespace {

using Event = platform::SystemEvents::Event;
using platform::Displays;

// The screens adjoin without overlapping: kSide starts at 1512, the width of kMain, and kAbove at
// 982, its height.
constexpr Rect kMain{0, 0, 1512, 982};
constexpr Rect kSide{1512, 0, 1920, 1080};
constexpr Rect kAbove{0, 982, 2560, 1440};

class PrivacyCurtainTest : public ::testing::Test {
 protected:
  PrivacyCurtainTest() { setScreens({kMain, kSide}); }

  void setScreens(const std::vector<Rect>& frames) {
    displays.screenList.clear();
    for (const Rect& frame : frames) displays.screenList.push_back(Displays::Screen{std::nullopt, frame, 2});
  }
  // The system says the screens changed; the refit runs on the next turn of the loop.
  void screensChanged(const std::vector<Rect>& frames) {
    // The new list must be in place before the loop runs, since the refit reads the screens at
    // that moment.
    setScreens(frames);
    events.fire(Event::screenParametersChanged);
    loop.runUntilIdle();
  }

  // The curtain keeps references to these fakes, so they are declared before it: members are built
  // in this order and destroyed in reverse.
  platform::fake::FakeLoop loop;
  platform::fake::FakePanels panels;
  platform::fake::FakeDisplays displays;
  platform::fake::FakeSystemEvents events;
  std::shared_ptr<PrivacyCurtain> curtain =
      PrivacyCurtain::make({loop, panels, displays, events}, "Tessline is sharing\nSecond line.");
};

TEST_F(PrivacyCurtainTest, ShowCoversEveryScreenInOrderWithTheNotice) {
  curtain->show();
  EXPECT_TRUE(curtain->isUp());
  EXPECT_EQ(panels.curtainFrames(), (std::vector<Rect>{kMain, kSide}));
  for (const auto& shown : panels.curtain().shown) EXPECT_EQ(shown.notice, "Tessline is sharing\nSecond line.");
  EXPECT_EQ(events.observerCount(Event::screenParametersChanged), 1u);

  curtain->hide();
  EXPECT_FALSE(curtain->isUp());
  EXPECT_TRUE(panels.curtain().shown.empty());
  EXPECT_EQ(events.observerCount(Event::screenParametersChanged), 0u);
}

TEST_F(PrivacyCurtainTest, TwoShowsLeaveOneWindowPerScreenAndOneObserver) {
  curtain->show();
  curtain->show();
  EXPECT_EQ(panels.curtainFrames(), (std::vector<Rect>{kMain, kSide}));
  EXPECT_EQ(events.observerCount(Event::screenParametersChanged), 1u);
  // One change, one refit.
  screensChanged({kMain, kSide});
  // Two windows for each show and two for the refit make 6. An observer left over from the first
  // show would have caused a second refit and made it 8.
  EXPECT_EQ(panels.curtain().made, 6u);
  EXPECT_EQ(panels.curtain().shown.size(), 2u);
}

TEST_F(PrivacyCurtainTest, HideWhileDownDoesNothing) {
  curtain->hide();
  EXPECT_FALSE(curtain->isUp());
  // Counts windows ever made, so it also shows that none was created and removed again.
  EXPECT_EQ(panels.curtain().made, 0u);
  curtain->show();
  curtain->hide();
  curtain->hide();
  EXPECT_TRUE(panels.curtain().shown.empty());
}

TEST_F(PrivacyCurtainTest, AScreenAddedIsCoveredAndOneRemovedLeavesOneWindowPerRemainingScreen) {
  curtain->show();
  screensChanged({kMain, kSide, kAbove});
  EXPECT_EQ(panels.curtainFrames(), (std::vector<Rect>{kMain, kSide, kAbove}));
  // A copy, because the next change replaces the windows in the fake's own list.
  const auto before = panels.curtain().shown;

  screensChanged({kSide});
  EXPECT_EQ(panels.curtainFrames(), std::vector<Rect>{kSide});
  // The old windows are gone, the side screen's included: its window is a new one.
  for (const auto& old : before) EXPECT_NE(panels.curtain().shown.front().id, old.id);
}

TEST_F(PrivacyCurtainTest, NoScreenLeavesNoWindowUntilAScreenComes) {
  setScreens({});
  curtain->show();
  // Being up rests on the observer, not on windows, so a curtain over no screens is up with none.
  // That same observer lets the screen attached later be covered.
  EXPECT_TRUE(curtain->isUp());
  EXPECT_EQ(curtain->windowCount(), 0u);
  screensChanged({kMain});
  EXPECT_EQ(panels.curtainFrames(), std::vector<Rect>{kMain});
}

TEST_F(PrivacyCurtainTest, ARefitQueuedBeforeHideLeavesTheCurtainDown) {
  curtain->show();
  setScreens({kMain, kSide, kAbove});
  events.fire(Event::screenParametersChanged);  // the refit is queued
  // Comes between the event and the loop's turn, so the queued task finds a curtain that is alive
  // but down.
  curtain->hide();
  loop.runUntilIdle();
  EXPECT_TRUE(panels.curtain().shown.empty());
  EXPECT_FALSE(curtain->isUp());
}

TEST_F(PrivacyCurtainTest, ARefitQueuedBeforeTheCurtainGoesDoesNothing) {
  curtain->show();
  events.fire(Event::screenParametersChanged);
  // Drops the last owner while the refit is still queued. The first check shows that destruction
  // alone takes the windows away; the second, that the task could not lock its weak pointer and
  // made no new ones.
  curtain.reset();
  EXPECT_TRUE(panels.curtain().shown.empty());
  loop.runUntilIdle();
  EXPECT_TRUE(panels.curtain().shown.empty());
}

}  // namespace
}  // namespace tessline::services
