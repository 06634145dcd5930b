// The host's use of the desktop services: the power hold of a sharing run, the privacy curtain
// of a display session and the lock after it.
#include <gtest/gtest.h>

#include "host/HostTestFixture.h"
#include "services/PrivacyCurtain.h"
#include "services/SharingPower.h"

namespace tessline::host::testing {
namespace {

using platform::Power;

// The count of holds is read at each turn of the run: 0 before the start, 1 while listening on
// mains, 0 on battery, 1 on mains again, and 0 after the stop.
TEST_F(HostTest, ASharingRunHoldsThePowerFromItsStartUntilItStops) {
  makeHost();
  loadSources();
  EXPECT_EQ(fakes.power->held(), 0);
  listener = startListening();
  ASSERT_TRUE(listener);
  EXPECT_EQ(fakes.power->held(), 1);
  EXPECT_TRUE(host->power().running());

  // A viewer arriving leaves the hold as it is; the power source alone moves it.
  auto viewer = connectViewer(*listener);
  EXPECT_EQ(fakes.power->held(), 1);
  fakes.power->setSource(Power::Source::battery);
  advance(services::SharingPower::recheckInterval);
  EXPECT_EQ(fakes.power->held(), 0);
  fakes.power->setSource(Power::Source::mains);
  advance(services::SharingPower::recheckInterval);
  EXPECT_EQ(fakes.power->held(), 1);

  host->goOffline("Sharing stopped. Your pairing code has expired.");
  settle();
  EXPECT_EQ(fakes.power->held(), 0);
  EXPECT_FALSE(host->power().running());
  // The source is still mains here, so a recheck that outlived the run would take the hold again.
  // A further minute on the test clock shows that none does.
  advance(60);
  EXPECT_EQ(fakes.power->held(), 0);
}

TEST_F(HostTest, ARefusedStartTakesNoHold) {
  makeHost();
  loadSources();
  fakes.networkState->ipv4.reset();
  host->startSharing();
  settle();
  EXPECT_FALSE(host->online());
  EXPECT_EQ(fakes.power->reasons().size(), 0u);
  EXPECT_FALSE(host->power().running());
}

TEST_F(HostTest, TheHostGoingReleasesTheHold) {
  makeHost();
  loadSources();
  listener = startListening();
  ASSERT_TRUE(listener);
  EXPECT_EQ(fakes.power->held(), 1);
  observation.cancel();
  // No goOffline comes first: sharing is still running, so the release has to come from the host's
  // own destruction.
  host.reset();
  EXPECT_EQ(fakes.power->held(), 0);
}

constexpr const char* kNotice =
    "Tessline is sharing this Mac\nTo end the session, choose Stop sharing in the Tessline menu.";

// A private session: the curtain wanted, the host's own application among the shareable ones,
// two screens.
class PrivateSessionTest : public HostTest {
 protected:
  PrivateSessionTest() {
    // The first entry is the application the capture filter must leave out. The editor is there to
    // show that the exclusion list names the host alone and not every application found.
    fakes.shareableContent->content.applications = {{4242, "app.tessline.host", "Tessline"},
                                                    {kEditorProcess, "org.example.editor", "Editor"}};
    fakes.displays->screenList.push_back({kSecondDisplay, Rect{1512, 0, 1920, 1080}, 1});
  }
  // The settings are not taken over from stored defaults, so they have to be set on a host that
  // exists, and before the session starts. A host the test already made is kept.
  void wantPrivacy(bool curtain, bool lockAfter) {
    if (!host) makeHost();
    host->setUseCurtain(curtain);
    host->setLockAfterCurtain(lockAfter);
  }
  // The list is read at each call, so the expectation follows a test that adds or removes screens.
  // The comparison covers the order of the frames as well as their values.
  std::vector<Rect> screenFrames() const {
    std::vector<Rect> frames;
    for (const auto& screen : fakes.displays->screenList) frames.push_back(screen.frame);
    return frames;
  }
};

TEST_F(PrivateSessionTest, TheCurtainCoversEveryScreenForTheSessionAndTheLockFollowsIt) {
  wantPrivacy(true, true);
  auto viewer = liveDisplaySession();
  ASSERT_TRUE(viewer);
  EXPECT_EQ(host->phase(), "Live session");
  EXPECT_TRUE(host->curtained());
  EXPECT_EQ(fakes.panels->curtainFrames(), screenFrames());
  for (const auto& shown : fakes.panels->curtain().shown) EXPECT_EQ(shown.notice, kNotice);
  // The capture still leaves the host's own windows out: the viewer sees what lies beneath.
  ASSERT_TRUE(stream());
  EXPECT_EQ(stream()->filter.excludedBundleIdentifiers, std::vector<std::string>{"app.tessline.host"});
  // The count is still 0 while the curtain is up, so the single lock expected below can only come
  // from the end of the session.
  EXPECT_EQ(fakes.screenLock->locks(), 0);

  viewer->changeState(platform::Connection::State::cancelled);
  settle();
  EXPECT_EQ(host->detail(), "The viewer disconnected. Start sharing for a fresh pairing code.");
  EXPECT_FALSE(host->curtained());
  EXPECT_TRUE(fakes.panels->curtain().shown.empty());
  // Two screens were covered, but the session's end locks once, not once per screen.
  EXPECT_EQ(fakes.screenLock->locks(), 1);
}

TEST_F(PrivateSessionTest, StoppingLowersTheCurtainAndWithoutLockAfterNothingLocks) {
  wantPrivacy(true, false);
  auto viewer = liveDisplaySession();
  ASSERT_TRUE(host->curtained());
  host->goOffline("Sharing stopped. Your pairing code has expired.");
  settle();
  EXPECT_TRUE(fakes.panels->curtain().shown.empty());
  EXPECT_FALSE(host->curtain().isUp());
  EXPECT_EQ(fakes.screenLock->locks(), 0);
}

TEST_F(PrivateSessionTest, TheCurtainFollowsTheScreensDuringTheSession) {
  wantPrivacy(true, false);
  auto viewer = liveDisplaySession();
  // The list changes before the event is fired, so a reader woken by the event finds the new
  // layout: one screen here, two again further down.
  fakes.displays->screenList.pop_back();
  fakes.systemEvents->fire(platform::SystemEvents::Event::screenParametersChanged);
  settle();
  EXPECT_EQ(fakes.panels->curtainFrames(), screenFrames());
  // The same screen comes back at x = -1920 instead of 1512. A frame remembered by its identifier
  // would fail the comparison, as would a curtain that cannot handle negative coordinates.
  fakes.displays->screenList.push_back({kSecondDisplay, Rect{-1920, 0, 1920, 1080}, 1});
  fakes.systemEvents->fire(platform::SystemEvents::Event::screenParametersChanged);
  settle();
  EXPECT_EQ(fakes.panels->curtainFrames(), screenFrames());
}

TEST_F(PrivateSessionTest, AWindowShareIsNeverCurtainedNorLockedAfter) {
  wantPrivacy(true, true);
  // Nothing a window share would need for a curtain is there, and it is never asked about.
  fakes.shareableContent->content.applications.clear();
  fakes.capture->leavesOutOwnWindows = false;
  fakes.screenLock->setAvailable(false);
  auto viewer = liveWindowSession();
  ASSERT_TRUE(viewer);
  EXPECT_EQ(host->phase(), "Live session");
  EXPECT_FALSE(host->curtained());
  // Zero panels made says more than an empty list of shown ones, which would also hold for a
  // curtain raised and lowered again.
  EXPECT_EQ(fakes.panels->curtain().made, 0u);
  // The lock is made available again before the stop. Otherwise a count of 0 could be put down to
  // the unavailable lock instead of to the kind of session.
  fakes.screenLock->setAvailable(true);
  host->goOffline("Sharing stopped. Your pairing code has expired.");
  settle();
  EXPECT_EQ(fakes.screenLock->locks(), 0);
}

TEST_F(PrivateSessionTest, LockAfterWithoutTheCurtainChecksNothingAndLocksNothing) {
  wantPrivacy(false, true);
  fakes.screenLock->setAvailable(false);
  auto viewer = liveDisplaySession();
  ASSERT_TRUE(viewer);
  EXPECT_EQ(host->phase(), "Live session");
  EXPECT_FALSE(host->curtained());
  // As with the window share, the lock could be done by now, so the count of 0 shows that
  // lockAfter has no effect without a curtain.
  fakes.screenLock->setAvailable(true);
  host->goOffline("Sharing stopped. Your pairing code has expired.");
  settle();
  EXPECT_EQ(fakes.screenLock->locks(), 0);
  EXPECT_EQ(fakes.panels->curtain().made, 0u);
}

TEST_F(PrivateSessionTest, ALockThatCanNoLongerBeDoneAtTheEndIsSkippedQuietly) {
  wantPrivacy(true, true);
  auto viewer = liveDisplaySession();
  ASSERT_TRUE(host->curtained());
  // The lock is available at the start, so the session begins curtained, and is withdrawn only
  // before the viewer goes. The curtain must still come down, and the detail text is the one of an
  // ordinary disconnection.
  fakes.screenLock->setAvailable(false);
  viewer->changeState(platform::Connection::State::cancelled);
  settle();
  EXPECT_TRUE(fakes.panels->curtain().shown.empty());
  EXPECT_EQ(fakes.screenLock->locks(), 0);
  EXPECT_EQ(host->detail(), "The viewer disconnected. Start sharing for a fresh pairing code.");
}

TEST_F(PrivateSessionTest, TheSettingsStartOffAtEveryLaunch) {
  // Both values are stored as true before the host is made, so a host that read them would start
  // with the settings on.
  fakes.defaults->set("useCurtain", true);
  fakes.defaults->set("lockAfterCurtain", true);
  makeHost();
  EXPECT_FALSE(host->useCurtain());
  EXPECT_FALSE(host->lockAfterCurtain());
  host->setUseCurtain(true);
  EXPECT_EQ(changes, std::vector<Host::Field>{Host::Field::useCurtain});
  host->setLockAfterCurtain(true);
  // The list accumulates: each setter adds exactly one entry, in the order of the calls.
  EXPECT_EQ(changes, (std::vector<Host::Field>{Host::Field::useCurtain, Host::Field::lockAfterCurtain}));
}

}  // namespace
}  // namespace tessline::host::testing
