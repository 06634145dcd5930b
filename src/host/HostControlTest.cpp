/*
 * Runs a Host on fake platform services and checks when viewer input is injected, when control is
 * lost and what the viewer hears of it. The usual path sets the fake permission or the stored
 * mode, opens a session, sends input as JSON and then looks at the fake mouse, the laser panel and
 * the statuses. The permission watch looks once a second, so a change of permission shows only
 * after advance(). Reading messages also removes them, so received() is called first where a test
 * counts the statuses of a later step.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/HostTestFixture.h"

namespace tessline::host::testing {
namespace {

using platform::InputInjector;
using Status = Host::Status;
using Mode = Host::Mode;

// The same click is sent with and without control, so whether an event is injected depends on the
// status alone.
constexpr const char* kClick = R"({"action":"click","x":0.5,"y":0.5,"text":""})";

class HostControlTest : public HostTest {};

TEST_F(HostControlTest, AViewerLeavingMidDragLeavesNothingPressedOrShown) {
  fakes.pointerLocation->location = Point{300, 200};
  auto viewer = liveDisplaySession();
  ASSERT_TRUE(viewer);
  send(*viewer, MessageKind::input, R"({"action":"laserPoint","x":0.25,"y":0.25,"text":""})");
  send(*viewer, MessageKind::input, R"({"action":"dragStart","x":0,"y":0,"text":""})");
  ASSERT_TRUE(fakes.panels->laser().visible);
  ASSERT_EQ(fakes.input->mouseEvents().back().type, InputInjector::MouseType::leftDown);
  // The position is read from the press itself, so the release can be compared without repeating
  // how the host maps the pointer.
  const Point held = fakes.input->mouseEvents().back().location;

  viewer->endStream();
  settle();
  ASSERT_FALSE(host->paired());
  EXPECT_EQ(fakes.input->mouseEvents().back().type, InputInjector::MouseType::leftUp);
  EXPECT_EQ(fakes.input->mouseEvents().back().location, held);
  EXPECT_FALSE(fakes.panels->laser().visible);
  // Counted after the release: a drag timer left running would add a second leftUp during the next
  // 20 seconds.
  const std::size_t events = fakes.input->mouseEvents().size();
  advance(20.0);
  EXPECT_EQ(fakes.input->mouseEvents().size(), events) << "the drag's safety release came too";
}

TEST_F(HostControlTest, RevokingThePermissionTakesControlAwayWithinASecond) {
  fakes.pointerLocation->location = Point{300, 200};
  auto viewer = liveDisplaySession();
  ASSERT_TRUE(viewer);
  ASSERT_EQ(host->controlStatus(), Status::enabled);
  send(*viewer, MessageKind::input, R"({"action":"laserPoint","x":0.25,"y":0.25,"text":""})");
  send(*viewer, MessageKind::input, R"({"action":"dragStart","x":0,"y":0,"text":""})");
  ASSERT_TRUE(fakes.panels->laser().visible);
  ASSERT_EQ(fakes.input->mouseEvents().back().type, InputInjector::MouseType::leftDown);
  received(*viewer);

  // Nothing signals this change to the host. It is found by the next tick of the watch, so 0.9 s
  // is too early and 0.9 + 0.1 = 1.0 s is enough.
  fakes.accessibility->setTrusted(false);
  advance(0.9);
  EXPECT_EQ(host->controlStatus(), Status::enabled) << "the watch looks once a second";
  advance(0.1);
  EXPECT_EQ(host->controlStatus(), Status::needsAccessibility);
  EXPECT_FALSE(host->accessibilityGranted());
  EXPECT_EQ(fakes.input->mouseEvents().back().type, InputInjector::MouseType::leftUp) << "the drag is released";
  EXPECT_FALSE(fakes.panels->laser().visible);
  const auto infos = statuses(*viewer);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_FALSE(infos.front().canControl);
  EXPECT_EQ(infos.front().controlUnavailableReason, "accessibility");

  // Three more ticks find the same status, and refreshControlStatus returns before it sends
  // anything.
  advance(3.0);
  EXPECT_TRUE(statuses(*viewer).empty()) << "an unchanged status is not sent again";
}

TEST_F(HostControlTest, GrantingThePermissionGivesControlWithinASecond) {
  fakes.accessibility->setTrusted(false);
  auto viewer = liveDisplaySession();
  ASSERT_EQ(host->controlStatus(), Status::needsAccessibility);
  send(*viewer, MessageKind::input, kClick);
  EXPECT_TRUE(fakes.input->events.empty());
  received(*viewer);

  // The watch also runs while the permission is missing, which is how a grant takes effect in the
  // running session without a reconnect.
  fakes.accessibility->setTrusted(true);
  advance(1.0);
  EXPECT_EQ(host->controlStatus(), Status::enabled);
  EXPECT_TRUE(host->accessibilityGranted());
  const auto infos = statuses(*viewer);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_TRUE(infos.front().canControl);
  EXPECT_FALSE(infos.front().controlUnavailableReason);
  send(*viewer, MessageKind::input, kClick);
  EXPECT_FALSE(fakes.input->events.empty());
}

TEST_F(HostControlTest, ThePromptIsShownOnceForTheLifeOfTheSettings) {
  fakes.accessibility->setTrusted(false);
  makeHost();
  loadSources();
  host->startSharing();
  EXPECT_EQ(fakes.accessibility->promptCount(), 1);
  EXPECT_EQ(fakes.defaults->boolValue("sharing.requestedAccessibility"), true);
  // No viewer has connected yet: the watch belongs to sharing, not to pairing.
  EXPECT_TRUE(host->controlPermissionWatchRunning());
  host->goOffline("Sharing stopped. Your pairing code has expired.");
  EXPECT_FALSE(host->controlPermissionWatchRunning());
  // The permission is still missing here, so it is the stored flag that holds back a second
  // prompt.
  host->startSharing();
  EXPECT_EQ(fakes.accessibility->promptCount(), 1);
}

TEST_F(HostControlTest, ViewOnlyAndWindowSharesNeverPrompt) {
  fakes.accessibility->setTrusted(false);
  fakes.defaults->seed("sharing.displayControlMode", std::string("viewOnly"));
  auto viewer = liveDisplaySession();
  EXPECT_EQ(host->controlStatus(), Status::viewOnly);
  EXPECT_EQ(fakes.accessibility->promptCount(), 0);
  host->goOffline("Sharing stopped. Your pairing code has expired.");

  fakes.defaults->remove("sharing.displayControlMode");
  host->setSourceKind(SourceKind::window);
  loadSources();
  host->setSelectedWindowID(kWindow);
  auto next = startListening();
  auto windowViewer = connectViewer(*next);
  // A window share stays inactive even though the permission is missing, so there is nothing to
  // prompt for and nothing to watch.
  EXPECT_EQ(host->controlStatus(), Status::inactive);
  EXPECT_EQ(fakes.accessibility->promptCount(), 0);
  EXPECT_FALSE(host->controlPermissionWatchRunning());
}

TEST_F(HostControlTest, ChangingTheModeIsStoredAndToldToTheViewer) {
  auto viewer = liveDisplaySession();
  ASSERT_EQ(host->controlStatus(), Status::enabled);
  received(*viewer);
  fakes.defaults->clearWrites();

  host->setDisplayControlMode(Mode::control);  // the same: nothing
  EXPECT_TRUE(fakes.defaults->writes().empty());
  EXPECT_TRUE(statuses(*viewer).empty());

  changes.clear();
  host->setDisplayControlMode(Mode::viewOnly);
  EXPECT_EQ(host->displayControlMode(), Mode::viewOnly);
  // The refresh publishes the permission too, but its value is unchanged and notifies nobody, so
  // the mode is the one field reported.
  EXPECT_EQ(changes, std::vector<Host::Field>{Host::Field::displayControlMode});
  EXPECT_EQ(fakes.defaults->text("sharing.displayControlMode"), "viewOnly");
  EXPECT_EQ(host->controlStatus(), Status::viewOnly);
  const auto infos = statuses(*viewer);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos.front().controlUnavailableReason, "viewOnly");
  fakes.input->events.clear();
  send(*viewer, MessageKind::input, kClick);
  EXPECT_TRUE(fakes.input->events.empty());
}

TEST_F(HostControlTest, TheSessionsEndResetsTheStatus) {
  auto viewer = liveDisplaySession();
  ASSERT_EQ(host->controlStatus(), Status::enabled);
  host->goOffline("Sharing stopped. Your pairing code has expired.");
  EXPECT_EQ(host->controlStatus(), Status::inactive);
  // Taken after goOffline, so queries made while stopping do not count. A watch still running
  // would ask again on each tick of the next three seconds.
  const int queries = fakes.accessibility->trustQueries();
  advance(3.0);
  EXPECT_EQ(fakes.accessibility->trustQueries(), queries) << "the watch stopped with sharing";
}

}  // namespace
}  // namespace tessline::host::testing
