/*
 * Checks how the host lists displays and windows, keeps or drops the user's choice, words the hint
 * and follows a shared window. A test first arranges the fakes, then makes the host and loads,
 * because the host sees only what the fakes answer at the time of the query. The parameterised
 * suites run one body over a table of hints or window server entries. The window watch tests start
 * from a live session, change the fake window server and move the fake time forward, then look at
 * the capture, the messages to the viewer and the state of the host.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/HostTestFixture.h"

namespace tessline::host::testing {
namespace {

using platform::ShareableApplication;
using platform::ShareableWindow;

// The detail expected after a failed listing when the host is made with its default directions. It
// has to match to the character, including the escaped quotation-like arrows between the settings
// panes.
constexpr const char* kPermissionText =
    "Allow Tessline in System Settings \u203A Privacy & Security \u203A Screen & System Audio Recording, "
    "reopen Tessline, then load the sources again.";

// The defaults pass every size, layer and visibility test of isShareableWindow, so a caller has to
// spell out only the property that should make a window fail.
ShareableWindow windowOf(WindowID id, std::optional<ShareableApplication> owner, std::optional<std::string> title,
                         Rect frame = {0, 0, 400, 300}, int layer = 0, bool onScreen = true) {
  return ShareableWindow{id, frame, layer, onScreen, std::move(title), std::move(owner)};
}

// The default bundle must differ from the host's own, "app.tessline.host" in these tests.
// Otherwise every window built with it would be filtered out.
ShareableApplication app(platform::ProcessID pid, std::string name, std::string bundle = "org.example.app") {
  return ShareableApplication{pid, std::move(bundle), std::move(name)};
}

// The IDs keep the order of the list, so comparing them checks the sorting as well as the
// filtering.
std::vector<WindowID> idsOf(const std::vector<ShareableWindow>& windows) {
  std::vector<WindowID> ids;
  for (const auto& window : windows) ids.push_back(window.windowID);
  return ids;
}

// Adds nothing to the fixture. It gives these tests a suite name of their own.
class HostSourcesTest : public HostTest {};

// Windows 2 to 9 each break one rule and are otherwise acceptable, so a rule that stops working
// lets its own window through and the ID in the failure message names it. Windows 2 and 3 separate
// the two ways of recognising ourselves: the first shares only the process, the second only the
// bundle.
TEST_F(HostSourcesTest, OnlyOrdinaryWindowsOfOtherApplicationsAreOffered) {
  fakes.shareableContent->content.windows = {
      windowOf(1, app(500, "Mail"), "Inbox"),
      windowOf(2, app(4242, "Tessline", "other.bundle"), "Our own process"),
      windowOf(3, app(501, "Tessline", "app.tessline.host"), "Our own bundle"),
      windowOf(4, app(502, "Dock"), "Menu", {0, 0, 400, 300}, 20),
      windowOf(5, app(503, "Notes"), "Hidden", {0, 0, 400, 300}, 0, false),
      windowOf(6, app(504, "Thin"), "One point wide", {0, 0, 1, 300}),
      windowOf(7, app(505, "Flat"), "One point high", {0, 0, 300, 1}),
      windowOf(8, std::nullopt, "No owner"),
      windowOf(9, app(506, ""), "No name"),
      windowOf(10, app(507, "Maps"), std::nullopt, {0, 0, 1.5, 1.5}),
  };
  makeHost();
  loadSources();
  // Window 10 shows two limits at once: a missing title is no obstacle, and 1.5 by 1.5 points is
  // just large enough.
  EXPECT_EQ(idsOf(host->windows()), (std::vector<WindowID>{1, 10}));
  EXPECT_TRUE(fakes.shareableContent->queries.front().excludeDesktopWindows);
  EXPECT_TRUE(fakes.shareableContent->queries.front().onScreenWindowsOnly);
}

// Comparing plain character codes would put "atlas" behind "Terminal" and "Window 10" before
// "Window 9". The expected order has atlas (5) and Browser (3) first, then the Terminal windows 9,
// 10 and 100, which are IDs 2, 1 and 4.
TEST_F(HostSourcesTest, WindowsAreSortedByLabelIgnoringCaseAndReadingNumbersByValue) {
  fakes.shareableContent->content.windows = {
      windowOf(1, app(500, "Terminal"), "Window 10"), windowOf(2, app(500, "terminal"), "Window 9"),
      windowOf(3, app(501, "Browser"), "  "),         windowOf(4, app(502, "Terminal"), "Window 100"),
      windowOf(5, app(503, "atlas"), "Map"),
  };
  makeHost();
  loadSources();
  EXPECT_EQ(idsOf(host->windows()), (std::vector<WindowID>{5, 3, 2, 1, 4}));
}

TEST_F(HostSourcesTest, TheChosenWindowStaysOnlyWhileTheSameApplicationOwnsIt) {
  makeHost();
  host->setSourceKind(SourceKind::window);
  loadSources();
  host->setSelectedWindowID(kWindow);
  // The second load brings the same window from the same owner, so the choice has to survive a
  // full replacement of the list.
  loadSources();
  EXPECT_EQ(host->selectedWindowID(), kWindow);

  // The editor quit; another application's new window received the same number.
  fakes.shareableContent->content.windows = {windowOf(kWindow, app(901, "Preview"), "scan.pdf")};
  loadSources();
  // The window is offered again under its old number, which shows that the choice was dropped
  // because of the new owner and not because the ID was missing.
  EXPECT_EQ(idsOf(host->windows()), std::vector<WindowID>{kWindow});
  EXPECT_FALSE(host->selectedWindowID());
}

TEST_F(HostSourcesTest, ADetachedDisplayGivesWayToTheMainOneAndTurnsResizingOff) {
  fakes.displays->addDisplay(kSecondDisplay, {1512, 0, 1920, 1080}, 1);
  // The second display is listed first on purpose. Choosing kDisplay then proves that the main
  // display wins over the first entry.
  fakes.shareableContent->content.displays = {{kSecondDisplay}, {kDisplay}};
  makeHost();
  loadSources();
  EXPECT_EQ(host->selected(), kDisplay) << "the main display is chosen first";
  host->setSelected(kSecondDisplay);
  host->setAllowsDisplayResize(true);
  loadSources();
  EXPECT_EQ(host->selected(), kSecondDisplay);
  EXPECT_TRUE(host->allowsDisplayResize()) << "the same choice kept does not change the setting";

  // The chosen display is missing from this listing, so sourcesListed falls back to the main one.
  // That is a change of choice, and it takes the permission to resize with it.
  fakes.shareableContent->content.displays = {{kDisplay}};
  loadSources();
  EXPECT_EQ(host->selected(), kDisplay);
  EXPECT_FALSE(host->allowsDisplayResize());
}

TEST_F(HostSourcesTest, WithoutTheMainDisplayTheFirstListedIsChosenAndWithoutAnyNone) {
  // Neither 5 nor 6 is the main display, so the choice falls to the front of the list.
  fakes.shareableContent->content.displays = {{5}, {6}};
  makeHost();
  loadSources();
  EXPECT_EQ(host->selected(), 5u);
  fakes.shareableContent->content.displays.clear();
  loadSources();
  EXPECT_FALSE(host->selected());
  EXPECT_EQ(host->detail(), "Attach or wake a display, then refresh.");
}

TEST_F(HostSourcesTest, AFailedListingEmptiesBothListsAndPointsToThePermission) {
  makeHost();
  loadSources();
  // A window is chosen before the failure, so the empty selection checked below is the work of the
  // failed load and not the initial state.
  host->setSelectedWindowID(kWindow);
  ASSERT_TRUE(host->loadedSources());
  // The text of this error does not reach the user. The detail expected below comes from the
  // platform's directions, whatever the error says.
  fakes.shareableContent->failure = Error{"The user declined TCCs for application, window, display capture"};
  loadSources();
  EXPECT_TRUE(host->displays().empty());
  EXPECT_TRUE(host->windows().empty());
  EXPECT_FALSE(host->selected());
  EXPECT_FALSE(host->selectedWindowID());
  EXPECT_EQ(host->detail(), kPermissionText);
  EXPECT_TRUE(host->discoveryFailed());
  EXPECT_TRUE(host->loadedSources()) << "keeps its value";
  EXPECT_FALSE(host->busy());

  // While the failure stands, switching the kind keeps the permission sentence.
  host->setSourceKind(SourceKind::window);
  EXPECT_EQ(host->detail(), kPermissionText);
}

TEST_F(HostSourcesTest, AFailedListingGivesThePlatformsOwnDirections) {
  texts::Directions directions;
  // The directions are handed over when the host is made, so they have to be filled in before
  // makeHost.
  directions.listingFailed = texts::freedesktop::listingFailed;
  makeHost(directions);
  fakes.shareableContent->failure = Error{"no X display"};
  loadSources();
  EXPECT_EQ(host->detail(), texts::freedesktop::listingFailed);
}

// Unlike a failure after a good load, this one finds loadedSources false and leaves it so, because
// only a successful listing sets it.
TEST_F(HostSourcesTest, AFailedFirstListingLeavesLoadedSourcesFalse) {
  fakes.shareableContent->failure = Error{"denied"};
  makeHost();
  loadSources();
  EXPECT_FALSE(host->loadedSources());
  EXPECT_EQ(host->detail(), kPermissionText);
}

TEST_F(HostSourcesTest, OneListingAtATimeAndNoneWhileSharing) {
  makeHost();
  // Holding the answer keeps the first query open, which is the only way to see the busy state
  // from outside.
  fakes.shareableContent->holdAnswers = true;
  host->loadSources();
  EXPECT_TRUE(host->busy());
  // This call meets a busy host and returns before asking, so the count of queries stays at one.
  host->loadSources();
  EXPECT_EQ(fakes.shareableContent->queries.size(), 1u);
  fakes.shareableContent->answerHeld();
  settle();
  EXPECT_FALSE(host->busy());

  fakes.shareableContent->holdAnswers = false;
  // From here on the host is online, and the next call is refused for that reason, no longer
  // because of busy. The count still stands at one.
  host->startSharing();
  host->loadSources();
  settle();
  EXPECT_EQ(fakes.shareableContent->queries.size(), 1u);
}

// One row of the hint table. The flag for empty lists matters only together with a load, because
// before it the host has not looked at any list.
struct HintCase {
  const char* name;
  SourceKind kind;
  bool loaded;
  bool empty;
  const char* detail;
};

class SourceHintTest : public HostTest, public ::testing::WithParamInterface<HintCase> {};

TEST_P(SourceHintTest, TellsTheNextStep) {
  const HintCase& c = GetParam();
  if (c.empty) {
    fakes.shareableContent->content.displays.clear();
    fakes.shareableContent->content.windows.clear();
  }
  makeHost();
  // For the display rows this changes nothing, since a new host starts with displays and
  // setSourceKind returns early. The text of "DisplayNotLoaded" is therefore the one the host
  // starts with, while "WindowNotLoaded" gets its text from this call.
  host->setSourceKind(c.kind);
  if (c.loaded) loadSources();
  EXPECT_EQ(host->detail(), c.detail);
}

// The last argument names each test after its row. GoogleTest accepts only letters, digits and
// underscores there, and the names must be unique within the suite.
INSTANTIATE_TEST_SUITE_P(
    Hints, SourceHintTest,
    ::testing::Values(
        HintCase{"DisplayNotLoaded", SourceKind::display, false, false,
                 "Choose Load displays to find the screen you want to share."},
        HintCase{"DisplayNoneFound", SourceKind::display, true, true, "Attach or wake a display, then refresh."},
        HintCase{"DisplayFound", SourceKind::display, true, false,
                 "Choose a display below, then select Start sharing."},
        HintCase{"WindowNotLoaded", SourceKind::window, false, false,
                 "Choose Load windows to see the windows you can share."},
        HintCase{"WindowNoneFound", SourceKind::window, true, true, "Open a window in another app, then refresh."},
        HintCase{"WindowFound", SourceKind::window, true, false,
                 "Choose a window below, then select Share window."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostSourcesTest, SwitchingKindWhileSharingLeavesTheRunsText) {
  makeHost();
  loadSources();
  startListening();
  ASSERT_EQ(host->detail(), "Scan this code in Tessline on your iPhone.");
  // The kind does change while sharing. Only the hint is held back, because online_ is set.
  host->setSourceKind(SourceKind::window);
  EXPECT_EQ(host->sourceKind(), SourceKind::window);
  EXPECT_EQ(host->detail(), "Scan this code in Tessline on your iPhone.");
}

TEST_F(HostSourcesTest, TheSelectedSourceIsLookedUpInTheCurrentLists) {
  makeHost();
  EXPECT_FALSE(host->selectedSource());
  loadSources();
  ASSERT_TRUE(host->selectedSource());
  EXPECT_TRUE(host->selectedSource()->isDisplay());
  // The display chosen by the load stays selected, but it no longer counts: selectedSource looks
  // only at the choice that belongs to the current kind.
  host->setSourceKind(SourceKind::window);
  EXPECT_FALSE(host->selectedSource()) << "no window chosen";
  host->setSelectedWindowID(kWindow);
  ASSERT_TRUE(host->selectedSource());
  EXPECT_EQ(host->selectedSource()->windowValue()->windowID, kWindow);
  host->setSelectedWindowID(12345);
  EXPECT_FALSE(host->selectedSource()) << "a choice not in the list";
}

// What the fake window server answers for the window, and the frame the host should make of it. An
// empty frame means the window counts as gone.
struct FrameCase {
  const char* name;
  std::vector<platform::WindowServer::WindowInfo> entries;
  std::optional<Rect> frame;
};

class CurrentWindowFrameTest : public HostTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(CurrentWindowFrameTest, IsTheWindowServersFrameOfTheSameWindowOnScreen) {
  // The entries are filed under the number the host asks for. That is how "OtherNumber" can answer
  // a question about window 77 with an entry for 78.
  fakes.windowServer->entries[kWindow] = GetParam().entries;
  makeHost();
  EXPECT_EQ(host->currentWindowFrame(editorWindow()), GetParam().frame);
}

using Info = platform::WindowServer::WindowInfo;
constexpr WindowID kWindow = 77;  // the fixture's window
// Has to equal the owner in editorWindow(), or the rows that expect a frame would fail on the
// owner check.
constexpr platform::ProcessID kEditorProcess = 900;
// Apart from "NoEntry" and "FirstEntryCounts", each refused row differs from "OnScreen" in one
// value. In "FirstEntryCounts" the second entry would do, but the first belongs to process 901 and
// decides alone.
INSTANTIATE_TEST_SUITE_P(
    Entries, CurrentWindowFrameTest,
    ::testing::Values(
        FrameCase{"OnScreen", {Info{kWindow, kEditorProcess, true, Rect{5, 6, 300, 200}}}, Rect{5, 6, 300, 200}},
        FrameCase{"ExactlyOnePoint", {Info{kWindow, kEditorProcess, true, Rect{5, 6, 1, 1}}}, Rect{5, 6, 1, 1}},
        FrameCase{"BelowOnePoint", {Info{kWindow, kEditorProcess, true, Rect{5, 6, 0.5, 200}}}, std::nullopt},
        FrameCase{"OtherOwner", {Info{kWindow, 901, true, Rect{5, 6, 300, 200}}}, std::nullopt},
        FrameCase{"OtherNumber", {Info{kWindow + 1, kEditorProcess, true, Rect{5, 6, 300, 200}}}, std::nullopt},
        FrameCase{"OffScreen", {Info{kWindow, kEditorProcess, false, Rect{5, 6, 300, 200}}}, std::nullopt},
        FrameCase{"BoundsUnreadable", {Info{kWindow, kEditorProcess, true, std::nullopt}}, std::nullopt},
        FrameCase{"NoEntry", {}, std::nullopt},
        FrameCase{"FirstEntryCounts",
                  {Info{kWindow, 901, true, Rect{5, 6, 300, 200}}, Info{kWindow, kEditorProcess, true, Rect{5, 6, 300, 200}}},
                  std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostSourcesTest, DisplayNamesComeFromTheScreenList) {
  makeHost();
  EXPECT_EQ(host->displayName(kDisplay), "Built-in Retina Display");
  // No screen has this number, so the name is put together from the number itself.
  EXPECT_EQ(host->displayName(4711), "Display 4711");
}

// The two screens differ in density, which makes a move visible from outside: the capture reports
// another density once it has been given the new frame.
class WindowWatchTest : public HostTest {
 protected:
  // A second screen of density 1 to the right of the main one.
  WindowWatchTest() { fakes.displays->addDisplay(kSecondDisplay, {1512, 0, 1920, 1080}, 1); }
};

TEST_F(WindowWatchTest, AMoveIsPassedToTheCaptureWithoutAStatus) {
  auto viewer = liveWindowSession();
  ASSERT_TRUE(viewer && host->capture());
  EXPECT_TRUE(host->windowWatchRunning());
  EXPECT_EQ(host->capture()->density(), 2.0);
  // Takes away what the viewer got at the start of the session, so that the last check sees only
  // what the move caused.
  received(*viewer);

  // The size stays as it was and only the origin changes. From x = 2000 to 2800 the window lies
  // wholly on the second screen, which covers 1512 to 3432.
  fakes.windowServer->place(kWindow, kEditorProcess, {2000, 100, 800, 600});  // onto the second screen
  advance(1.0);
  EXPECT_EQ(host->windowFrame(), (Rect{2000, 100, 800, 600}));
  EXPECT_EQ(host->capture()->density(), 1.0) << "the capture was told";
  EXPECT_TRUE(statuses(*viewer).empty());
}

TEST_F(WindowWatchTest, AResizeIsPassedToTheCaptureAndTheViewer) {
  auto viewer = liveWindowSession();
  ASSERT_TRUE(viewer && host->capture());
  received(*viewer);
  fakes.windowServer->place(kWindow, kEditorProcess, {100, 120, 1000, 700});
  // Half an interval passes without a check, and the second half completes it. The new size is
  // therefore noticed at one second and not earlier.
  advance(0.5);
  EXPECT_TRUE(statuses(*viewer).empty()) << "the watch looks once a second";
  advance(0.5);
  EXPECT_EQ(host->capture()->source(), (Size{1000, 700}));
  const auto infos = statuses(*viewer);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos.front().desktopWidth, 1000);
  EXPECT_EQ(infos.front().desktopHeight, 700);

  advance(1.0);  // unchanged: nothing more
  EXPECT_TRUE(statuses(*viewer).empty());
}

TEST_F(WindowWatchTest, AWindowThatIsGoneEndsSharingAndLeavesTheList) {
  auto viewer = liveWindowSession();
  ASSERT_TRUE(viewer);
  // With no entry left, currentWindowFrame returns nothing and the next tick ends the run.
  fakes.windowServer->remove(kWindow);
  advance(1.0);
  EXPECT_EQ(host->phase(), "Offline");
  EXPECT_EQ(host->detail(), "The shared window is no longer available. Load windows and choose one to share.");
  EXPECT_EQ(host->stopReason(), Host::StopReason::windowGone);
  // No new listing was asked for here. Ending the run because the window is gone also clears it
  // from the list and from the selection.
  EXPECT_TRUE(host->windows().empty());
  EXPECT_FALSE(host->selectedWindowID());
  EXPECT_TRUE(viewer->cancelled());
  EXPECT_FALSE(host->windowWatchRunning());
}

TEST_F(WindowWatchTest, AWindowThatChangedOwnerCountsAsGone) {
  auto viewer = liveWindowSession();
  ASSERT_TRUE(viewer);
  // The number and the frame are still right and only the process differs, so it is the owner
  // check that ends the run.
  fakes.windowServer->place(kWindow, 901, kWindowFrame);
  advance(1.0);
  EXPECT_EQ(host->detail(), "The shared window is no longer available. Load windows and choose one to share.");
}

TEST_F(WindowWatchTest, TheWatchRunsFromTheStartUntilSharingStops) {
  makeHost();
  host->setSourceKind(SourceKind::window);
  loadSources();
  host->setSelectedWindowID(kWindow);
  host->startSharing();
  EXPECT_TRUE(host->windowWatchRunning()) << "before any viewer";
  EXPECT_FALSE(host->controlPermissionWatchRunning()) << "a window share has no control";
  host->goOffline("Sharing stopped. Your pairing code has expired.");
  EXPECT_FALSE(host->windowWatchRunning());
  // Counting the questions put to the window server shows that the timer itself has stopped. A
  // watch still running would ask up to three more times in the three seconds below.
  const std::size_t questions = fakes.windowServer->questions;
  advance(3.0);
  EXPECT_EQ(fakes.windowServer->questions, questions);
}

}  // namespace
}  // namespace tessline::host::testing
