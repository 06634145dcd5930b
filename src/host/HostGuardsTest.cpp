/*
 * Fires fake system events at a host and checks the reaction: a lock, the screen saver or sleep
 * ends a run, changed screen parameters refresh the capture and the viewer's status, and
 * termination releases a held drag. Reactions are queued on the loop, so a test calls settle()
 * before it checks them; the quitting test is the exception and looks straight after the event.
 * The fixture's `changes` list collects the published fields and is cleared before a step whose
 * exact notifications matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/HostTestFixture.h"

namespace tessline::host::testing {
namespace {

using Event = platform::SystemEvents::Event;
using platform::InputInjector;

// The text and reason expected once `event` has ended a run. Two events may share an outcome, as
// the lock and the screen saver do.
struct StopCase {
  const char* name;
  Event event;
  const char* detail;
  Host::StopReason reason;
};

class SessionStopTest : public HostTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(SessionStopTest, WhileOfflineOnlyTheTextChanges) {
  makeHost();
  loadSources();
  // Drops whatever the set-up published, so that the exact comparison at the end sees the event's
  // changes alone.
  changes.clear();
  fakes.systemEvents->fire(GetParam().event);
  EXPECT_TRUE(changes.empty()) << "the reaction runs on the next turn of the loop";
  settle();
  EXPECT_EQ(host->phase(), "Offline");
  EXPECT_EQ(host->detail(), GetParam().detail);
  EXPECT_EQ(host->stopReason(), Host::StopReason::none) << "no run ended";
  EXPECT_TRUE(fakes.notifications->shown.empty()) << "nothing stopped, nothing to tell";
  // Without a run the phase is Offline and the key empty already, so a stop has just the text left
  // to change.
  EXPECT_EQ(changes, std::vector<Host::Field>{Host::Field::detail});
}

TEST_P(SessionStopTest, DuringASessionSharingStopsAndTheNextStartHasANewKey) {
  auto viewer = liveDisplaySession();
  ASSERT_TRUE(viewer);
  // Copied before the event, because the stop empties the key and the last check compares against
  // the old one.
  const std::string key = host->key();
  auto* running = stream();
  fakes.systemEvents->fire(GetParam().event);
  settle();
  EXPECT_EQ(host->phase(), "Offline");
  EXPECT_EQ(host->detail(), GetParam().detail);
  EXPECT_EQ(host->stopReason(), GetParam().reason);
  EXPECT_EQ(fakes.notifications->shown,
            (std::vector<platform::fake::FakeNotifications::Notice>{{"Tessline", GetParam().detail}}))
      << "the stop is told in a desktop notification";
  EXPECT_TRUE(viewer->cancelled());
  EXPECT_TRUE(listener->cancelled());
  EXPECT_EQ(running->stopCalls, 1);
  EXPECT_TRUE(host->key().empty());

  host->startSharing();
  // No settle() is needed: startSharing publishes the key within the call, and the source of the
  // first run is still selected.
  EXPECT_EQ(host->key().size(), 32u);
  EXPECT_NE(host->key(), key);
}

INSTANTIATE_TEST_SUITE_P(
    Guards, SessionStopTest,
    ::testing::Values(StopCase{"ScreenLocked", Event::screenLocked, "Sharing stopped when the Mac locked.",
                               Host::StopReason::screenLocked},
                      StopCase{"ScreenSaver", Event::screenSaverStarted, "Sharing stopped when the Mac locked.",
                               Host::StopReason::screenLocked},
                      StopCase{"Sleep", Event::systemWillSleep, "Sharing stopped when the Mac went to sleep.",
                               Host::StopReason::systemSleep}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostTest, EachSystemEventIsObservedOnceForTheLifeOfTheHost) {
  makeHost();
  for (Event event : {Event::applicationWillTerminate, Event::screenParametersChanged, Event::screenLocked,
                      Event::screenSaverStarted, Event::systemWillSleep})
    EXPECT_EQ(fakes.systemEvents->observerCount(event), 1u);
  host.reset();
  observation.cancel();
  EXPECT_EQ(fakes.systemEvents->observerCount(Event::screenLocked), 0u);
}

TEST_F(HostTest, AnEventAfterTheHostIsGoneDoesNothing) {
  makeHost();
  fakes.systemEvents->fire(Event::screenLocked);  // queued, then the host goes
  // Watches whether the queued reaction keeps the host alive; the pointer must have expired once
  // the loop has drained.
  std::weak_ptr<Host> weak = host;
  observation.cancel();
  host.reset();
  fakes.loop->runUntilIdle();
  EXPECT_TRUE(weak.expired());
}

class ScreenChangeTest : public HostTest {};

TEST_F(ScreenChangeTest, ANewResolutionReachesTheCaptureAndTheViewer) {
  auto viewer = liveDisplaySession();
  ASSERT_TRUE(viewer && host->capture());
  // Takes out what the session start sent, so that the statuses counted below stem from the event.
  received(*viewer);
  fakes.displays->displayBounds[kDisplay] = {0, 0, 1920, 1200};
  // Each size given is 1920 by 1200, in the bounds and in the mode, hence the density of 1.0
  // below.
  fakes.displays->modes[kDisplay] = {1920, 1200, 1920, 1200};
  fakes.systemEvents->fire(Event::screenParametersChanged);
  settle();
  EXPECT_EQ(host->capture()->source(), (Size{1920, 1200}));
  EXPECT_EQ(host->capture()->density(), 1.0);
  const auto infos = statuses(*viewer);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos.front().desktopWidth, 1920);
  EXPECT_EQ(infos.front().desktopHeight, 1200);
}

TEST_F(ScreenChangeTest, UnreadableGeometryKeepsTheCapturesButStillSendsTheStatus) {
  auto viewer = liveDisplaySession();
  ASSERT_TRUE(viewer && host->capture());
  received(*viewer);
  // Bounds of zero size count as unreadable: the capture keeps 1512 by 982 rather than shrinking
  // to nothing.
  fakes.displays->displayBounds[kDisplay] = {0, 0, 0, 0};
  fakes.systemEvents->fire(Event::screenParametersChanged);
  settle();
  EXPECT_EQ(host->capture()->source(), (Size{1512, 982}));
  EXPECT_EQ(host->capture()->density(), 2.0);
  EXPECT_EQ(statuses(*viewer).size(), 1u);

  fakes.displays->displayBounds[kDisplay] = kDisplayBounds;
  // The other unreadable case: good bounds but no mode. The check above already took the first
  // status out, so one is expected here, not two.
  fakes.displays->modes.erase(kDisplay);
  fakes.systemEvents->fire(Event::screenParametersChanged);
  settle();
  EXPECT_EQ(host->capture()->source(), (Size{1512, 982}));
  EXPECT_EQ(statuses(*viewer).size(), 1u);
}

TEST_F(ScreenChangeTest, AWindowShareGivesTheCaptureTheFrameAgainAndSendsNoStatus) {
  auto viewer = liveWindowSession();
  ASSERT_TRUE(viewer && host->capture());
  // The density has to start at 2.0, or the 1.0 expected later would prove nothing.
  ASSERT_EQ(host->capture()->density(), 2.0);
  received(*viewer);
  // The screen under the window now has one pixel per point.
  fakes.displays->screenList.front().backingScaleFactor = 1;
  fakes.systemEvents->fire(Event::screenParametersChanged);
  settle();
  EXPECT_EQ(host->capture()->density(), 1.0) << "the capture was given the frame again";
  EXPECT_EQ(host->capture()->source(), (Size{800, 600}));
  EXPECT_TRUE(statuses(*viewer).empty());
}

TEST_F(ScreenChangeTest, WithoutASessionNothingHappens) {
  makeHost();
  loadSources();
  startListening();
  changes.clear();
  fakes.systemEvents->fire(Event::screenParametersChanged);
  settle();
  EXPECT_TRUE(changes.empty());
  EXPECT_EQ(host->phase(), "Ready to pair");
}

TEST_F(HostTest, QuittingReleasesADragTheViewerHolds) {
  fakes.pointerLocation->location = Point{300, 200};
  auto viewer = liveDisplaySession();
  ASSERT_TRUE(viewer);
  send(*viewer, MessageKind::input, R"({"action":"dragStart","x":0,"y":0,"text":""})");
  ASSERT_FALSE(fakes.input->mouseEvents().empty());
  ASSERT_EQ(fakes.input->mouseEvents().back().type, InputInjector::MouseType::leftDown);
  // The release must land where the button went down, so that place is kept from before the quit.
  const Point held = fakes.input->mouseEvents().back().location;

  fakes.systemEvents->fire(Event::applicationWillTerminate);
  // Read without settle(): the release has to happen inside fire(), since a quitting process may
  // not get another turn of its loop.
  const auto events = fakes.input->mouseEvents();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().type, InputInjector::MouseType::leftUp);
  EXPECT_EQ(events.back().location, held);
}

}  // namespace
}  // namespace tessline::host::testing
