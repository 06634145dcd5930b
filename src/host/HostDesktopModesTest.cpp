/*
 * Checks the desktop sizes a viewer may choose, how capture and status follow a change, and how
 * the original size returns when control or the session ends. Requests travel as desk messages
 * through the Host to its desktop-size controller, which works on a FakeDesktopDisplay the test
 * also holds. SystemDisplay sits between them and copies each successful change into the fake
 * displays, from which the host reads its geometry. The tests share one rate limit to respect: a
 * request soon after an accepted one is ignored, so the clock is advanced between them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "host/HostTestFixture.h"
#include "platform/fake/FakeDesktopDisplay.h"
#include "protocol/DeskRequest.h"

namespace tessline::host::testing {
namespace {

using Event = platform::SystemEvents::Event;
using platform::DesktopMode;
using platform::SharedDesktopDisplay;
using platform::fake::FakeDesktopDisplay;
using protocol::MacDesktopMode;

// The modes of the shared display (1512 × 982 points at two pixels a point): three smaller sizes
// of its aspect ratio, and one that has the wrong ratio and is never offered.
const DesktopMode kOriginal{1, 3024, 1964, 1512, 982, 120};
// The id comes first, then the size in pixels, then the size in points: 2560 / 1280 = 2 pixels a
// point.
const DesktopMode kSmall{2, 2560, 1664, 1280, 832, 120};
const DesktopMode kSmaller{3, 2048, 1330, 1024, 665, 120};
// 1280 / 800 = 1.6, while the original has 1512 / 982 ≈ 1.54. It is as wide as kSmall, so a check
// of the width alone would let it through.
const DesktopMode kWideRatio{4, 2560, 1600, 1280, 800, 120};
// Its pixels equal its points, so it has one pixel a point. The ratio, 1440 / 935 ≈ 1.54, still
// fits, and it is offered.
const DesktopMode kUserChoice{5, 1440, 935, 1440, 935, 60};
// Sorted by width, not by id, and the original is part of the list. The last value is true for the
// modes with two pixels a point. Comparisons with this list check the order too.
const std::vector<MacDesktopMode> kOffered{
    {3, 1024, 665, true}, {2, 1280, 832, true}, {5, 1440, 935, false}, {1, 1512, 982, true}};

const std::string kCouldNotSwitch = "The Mac couldn\u2019t switch to that size. Choose another available size.";
const std::string kTurnOnResize =
    "On your Mac, turn on \u201CLet iPhone resize this display\u201D before starting a sharing session.";
const std::string kRestoreFirst = "Restore the previous display size on your Mac before resizing again.";
const std::string kNeedsControl = "Display resizing requires Control access and macOS Accessibility permission.";
const std::string kUseZoom = "Use zoom on your iPhone to enlarge the shared window.";

// The shared display as the system shows it: a change of its mode also changes the bounds and the
// mode the displays report, so that what the host reads afterwards is the new geometry.
class SystemDisplay final : public SharedDesktopDisplay {
 public:
  // Shares ownership of the fake display but only refers to the displays, which must outlive this
  // object.
  SystemDisplay(std::shared_ptr<FakeDesktopDisplay> modes, platform::fake::FakeDisplays& displays)
      : modes_(std::move(modes)), displays_(displays) {}

  DisplayID display() const override { return modes_->display(); }
  bool quarterTurn() const override { return modes_->quarterTurn(); }
  bool valid() const override { return modes_->valid(); }
  std::optional<DesktopMode> currentMode() const override { return modes_->currentMode(); }
  std::vector<DesktopMode> candidateModes() const override { return modes_->candidateModes(); }
  bool applyMode(std::int32_t id) override { return follow(modes_->applyMode(id)); }
  bool restoreOriginal() override { return follow(modes_->restoreOriginal()); }
  // Forgetting leaves the display in its present mode, so there is no new geometry to copy.
  void forgetOriginal() override { modes_->forgetOriginal(); }

  // The displays report the mode the display is in now.
  static void show(const FakeDesktopDisplay& display, platform::fake::FakeDisplays& displays) {
    const auto mode = display.currentMode();
    if (!mode) return;
    // Bounds are in points and start at the origin; the mode holds points and then pixels. After
    // kSmall that is 1280 × 832 with 2560 × 1664, which gives the capture a density of 2.
    displays.displayBounds[display.display()] = Rect{0, 0, mode->width, mode->height};
    displays.modes[display.display()] = {mode->width, mode->height, mode->pixelWidth, mode->pixelHeight};
  }

 private:
  // A failed change leaves the reported geometry alone, and the result is passed on so the
  // controller still sees the failure.
  bool follow(bool done) {
    if (done) show(*modes_, displays_);
    return done;
  }

  std::shared_ptr<FakeDesktopDisplay> modes_;
  platform::fake::FakeDisplays& displays_;
};

class SystemDisplays final : public platform::DesktopDisplays {
 public:
  SystemDisplays(platform::fake::FakeDesktopDisplays& fakes, platform::fake::FakeDisplays& displays)
      : fakes_(fakes), displays_(displays) {}
  std::shared_ptr<SharedDesktopDisplay> open(DisplayID display) override {
    // The fake is asked first because it records the display in opened, which the tests count.
    if (!fakes_.open(display)) return nullptr;
    // Each call wraps the same fake again, so the applied mode and an owed restore outlast a
    // reopened session.
    return std::make_shared<SystemDisplay>(fakes_.displays.at(display), displays_);
  }

 private:
  platform::fake::FakeDesktopDisplays& fakes_;
  platform::fake::FakeDisplays& displays_;
};

// The id is not checked here, so an unknown one such as 999 reaches the host like any other.
Bytes setDesktopModeRequest(std::int32_t id) {
  protocol::DeskRequest request;
  request.action = protocol::DeskRequest::Action::setDesktopMode;
  request.displayModeID = id;
  return request.write().value();
}

class HostDesktopModesTest : public HostTest {
 protected:
  std::shared_ptr<FakeDesktopDisplay> display = std::make_shared<FakeDesktopDisplay>(
      kDisplay, std::vector<DesktopMode>{kOriginal, kSmall, kSmaller, kWideRatio, kUserChoice}, kOriginal.id);

  // Registered before a Host exists, so either way of making one finds the display.
  HostDesktopModesTest() { fakes.desktopDisplays->displays[kDisplay] = display; }

  // The Host on a platform whose displays follow the shared display's mode.
  Host& makeHostWithSystemDisplays() {
    platform::Platform bundle = fakes.bundle();
    // Only this service is replaced; the others remain the fixture's fakes, which the tests go on
    // controlling.
    bundle.desktopDisplays = std::make_shared<SystemDisplays>(*fakes.desktopDisplays, *fakes.displays);
    host = Host::make(std::move(bundle));
    // This host is not made by makeHost, so changes are recorded here, and the host's invariants
    // are checked at each notification.
    observation = host->observe([this](Host::Field field) {
      changes.push_back(field);
      checkInvariants(*host);
    });
    return *host;
  }

  // A live session of the display with "Let iPhone resize this display" on (the window's
  // switch is set after the display is chosen, as choosing turns it off).
  std::shared_ptr<FakeConnection> resizableSession() {
    // A second call in one test keeps the host, and with it a restore still owed from the session
    // before.
    if (!host) makeHostWithSystemDisplays();
    loadSources();
    host->setAllowsDisplayResize(true);
    listener = startListening();
    if (!listener) return nullptr;
    return connectViewer(*listener);
  }

  void requestMode(FakeConnection& viewer, std::int32_t id) {
    send(viewer, MessageKind::desk, setDesktopModeRequest(id));
  }

  // The one status the last step sent.
  protocol::SessionInfo onlyStatus(FakeConnection& viewer) {
    // An EXPECT does not end the function, so an empty list yields a default status instead of a
    // call of back() on nothing.
    const auto infos = statuses(viewer);
    EXPECT_EQ(infos.size(), 1u);
    return infos.empty() ? protocol::SessionInfo{} : infos.back();
  }

  // The session applied kSmall, and the viewer's messages so far are read.
  std::shared_ptr<FakeConnection> sessionWithSmallSize() {
    auto viewer = resizableSession();
    if (!viewer) return nullptr;
    // This accepted request starts the rate limit: a test that wants another size must first let
    // time pass.
    requestMode(*viewer, kSmall.id);
    EXPECT_EQ(display->currentID(), kSmall.id);
    received(*viewer);
    return viewer;
  }
};

TEST_F(HostDesktopModesTest, ALiveDisplaySessionOffersSizesOnlyWhenResizingIsAllowed) {
  auto viewer = liveDisplaySession();
  ASSERT_TRUE(viewer);
  auto info = onlyStatus(*viewer);
  EXPECT_EQ(info.desktopModes, std::vector<MacDesktopMode>{});
  EXPECT_FALSE(info.activeDesktopModeID);
  EXPECT_FALSE(info.originalDesktopModeID);
  EXPECT_EQ(info.desktopModeMessage, kTurnOnResize);
  // The reason text is sent without opening the display, so a session without consent never
  // touches its modes.
  EXPECT_TRUE(fakes.desktopDisplays->opened.empty()) << "nothing is opened without the user's consent";
  host->goOffline("Sharing stopped. Your pairing code has expired.");
  settle();

  viewer = resizableSession();
  ASSERT_TRUE(viewer);
  info = onlyStatus(*viewer);
  EXPECT_EQ(info.desktopModes, kOffered);
  EXPECT_EQ(info.activeDesktopModeID, kOriginal.id);
  EXPECT_EQ(info.originalDesktopModeID, kOriginal.id);
  EXPECT_FALSE(info.desktopModeMessage) << "several sizes and no outcome to report yet";
  EXPECT_EQ(fakes.desktopDisplays->opened, std::vector<DisplayID>{kDisplay});
}

TEST_F(HostDesktopModesTest, AnOfferedSizeIsAppliedAndTheCaptureAndViewerFollowIt) {
  auto viewer = resizableSession();
  ASSERT_TRUE(viewer && host->capture());
  received(*viewer);
  producePicture(700);  // not asked for yet: kept as the newest picture
  ASSERT_TRUE(host->hasLatestPicture());

  requestMode(*viewer, kSmall.id);
  EXPECT_EQ(display->currentID(), kSmall.id);
  EXPECT_EQ(display->applied, std::vector<std::int32_t>{kSmall.id});
  const auto info = onlyStatus(*viewer);
  // The host drops the old picture, updates the capture's geometry and then sends the status, so
  // the size told here is the one being captured.
  EXPECT_EQ(info.activeDesktopModeID, kSmall.id);
  EXPECT_EQ(info.originalDesktopModeID, kOriginal.id);
  EXPECT_EQ(info.desktopModes, kOffered) << "the list stays put while another size is applied";
  EXPECT_FALSE(info.desktopModeMessage);
  EXPECT_EQ(info.desktopWidth, 1280);
  EXPECT_EQ(info.desktopHeight, 832);
  EXPECT_EQ(host->capture()->source(), (Size{1280, 832}));
  EXPECT_EQ(host->capture()->density(), 2.0);
  EXPECT_FALSE(host->hasLatestPicture()) << "a picture of the old size is never sent";
  send(*viewer, MessageKind::next);
  // The viewer asks for a frame, but the only picture was dropped and none of the new size has
  // been produced.
  EXPECT_TRUE(received(*viewer, MessageKind::frame).empty());

  // Choosing the original size again puts the display back as it was.
  advance(1);
  requestMode(*viewer, kOriginal.id);
  EXPECT_EQ(display->currentID(), kOriginal.id);
  // Once back at the original size no restore is owed, so the end of the session has nothing to
  // undo.
  EXPECT_FALSE(display->owed());
  EXPECT_EQ(onlyStatus(*viewer).activeDesktopModeID, kOriginal.id);
  EXPECT_EQ(host->capture()->source(), (Size{1512, 982}));
}

TEST_F(HostDesktopModesTest, ASecondRequestHalfASecondLaterIsIgnored) {
  auto viewer = sessionWithSmallSize();
  ASSERT_TRUE(viewer);
  advance(0.5);
  requestMode(*viewer, kSmaller.id);
  EXPECT_EQ(display->currentID(), kSmall.id);
  EXPECT_EQ(display->applied, std::vector<std::int32_t>{kSmall.id});
  auto info = onlyStatus(*viewer);  // the status is sent again, unchanged
  EXPECT_EQ(info.activeDesktopModeID, kSmall.id);
  EXPECT_EQ(info.desktopModes, kOffered);
  EXPECT_FALSE(info.desktopModeMessage) << "an ignored request reports nothing of its own";

  // The ignored request was only 0.2 s ago. That this one is accepted shows the limit counts from
  // the last accepted request and is not extended by ignored ones.
  advance(0.2);  // 0.7 s after the accepted one
  requestMode(*viewer, kSmaller.id);
  EXPECT_EQ(display->currentID(), kSmaller.id);
  EXPECT_EQ(onlyStatus(*viewer).activeDesktopModeID, kSmaller.id);
}

TEST_F(HostDesktopModesTest, ASizeThatIsNotOfferedChangesNothing) {
  auto viewer = resizableSession();
  ASSERT_TRUE(viewer && host->capture());
  received(*viewer);
  // The first id is a real mode of the display with the wrong ratio, the second belongs to no
  // mode. Both get the same answer.
  for (const std::int32_t id : {kWideRatio.id, 999}) {
    SCOPED_TRACE(id);
    requestMode(*viewer, id);
    EXPECT_EQ(display->currentID(), kOriginal.id);
    EXPECT_TRUE(display->applied.empty());
    const auto info = onlyStatus(*viewer);
    EXPECT_EQ(info.desktopModeMessage, kCouldNotSwitch);
    EXPECT_EQ(info.activeDesktopModeID, kOriginal.id);
    EXPECT_EQ(info.desktopWidth, 1512);
    // Moves past the rate limit, so that the next request is judged by its id.
    advance(1);
  }
  // The next good request clears the message.
  requestMode(*viewer, kSmall.id);
  EXPECT_FALSE(onlyStatus(*viewer).desktopModeMessage);
}

TEST_F(HostDesktopModesTest, WithoutControlARequestIsRefusedAndOnlyTheStatusIsSent) {
  auto viewer = resizableSession();
  ASSERT_TRUE(viewer);
  host->setDisplayControlMode(Host::Mode::viewOnly);
  settle();
  // Drops the status sent by the change of mode, so the one read below answers the request.
  received(*viewer);
  requestMode(*viewer, kSmall.id);
  EXPECT_TRUE(display->applied.empty());
  const auto info = onlyStatus(*viewer);
  EXPECT_EQ(info.desktopModeMessage, kNeedsControl);
  // The sizes stay listed during a refusal; the message tells the viewer why none can be chosen.
  EXPECT_EQ(info.desktopModes, kOffered);

  // A refused request does not start the rate limit: control back, the next one goes through.
  host->setDisplayControlMode(Host::Mode::control);
  settle();
  requestMode(*viewer, kSmall.id);
  EXPECT_EQ(display->currentID(), kSmall.id);
}

enum class Way { viewerLeaves, userStops, screenLocks, hostGoes };

class SessionEndTest : public HostDesktopModesTest, public ::testing::WithParamInterface<Way> {};

TEST_P(SessionEndTest, TheOriginalSizeComesBack) {
  auto viewer = sessionWithSmallSize();
  ASSERT_TRUE(viewer);
  switch (GetParam()) {
    case Way::viewerLeaves: viewer->endStream(); break;
    case Way::userStops: host->goOffline("Sharing stopped. Your pairing code has expired."); break;
    // The event only posts the stop to the main loop, so it takes effect in settle().
    case Way::screenLocks: fakes.systemEvents->fire(Event::screenLocked); break;
    case Way::hostGoes:
      // The observer dereferences host, so it must be gone before the pointer is cleared.
      observation.cancel();
      host.reset();
      break;
  }
  // With the host gone the loop is not run: the restore has to be finished by the time reset()
  // returns.
  if (host) settle();
  EXPECT_EQ(display->currentID(), kOriginal.id);
  EXPECT_FALSE(display->owed());
  // Losing control and ending the session both lead to a restore; the original must be put back
  // once, not twice.
  EXPECT_EQ(display->restores, 1);
  if (host) {
    EXPECT_FALSE(host->paired());
    EXPECT_FALSE(host->displayRestorePending());
    EXPECT_FALSE(host->desktopModes().desktopModes()) << "the session's desktop-size session is gone";
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, SessionEndTest,
                         ::testing::Values(Way::viewerLeaves, Way::userStops, Way::screenLocks, Way::hostGoes),
                         [](const auto& info) {
                           // These become parts of test names, for which GoogleTest accepts
                           // letters and digits but no spaces.
                           switch (info.param) {
                             case Way::viewerLeaves: return std::string("ViewerLeaves");
                             case Way::userStops: return std::string("UserStops");
                             case Way::screenLocks: return std::string("ScreenLocks");
                             case Way::hostGoes: return std::string("HostGoes");
                           }
                           return std::string();
                         });

TEST_F(HostDesktopModesTest, ControlTurningOffRestoresAndAFreshSessionFollows) {
  auto viewer = sessionWithSmallSize();
  ASSERT_TRUE(viewer);
  fakes.accessibility->setTrusted(false);  // withdrawn in the system settings
  // One tick of the watch finds the loss. It restores the size and opens a new desktop-size
  // session before the status is sent, hence two entries in opened and the width 1512.
  advance(1);
  EXPECT_EQ(host->controlStatus(), Host::Status::needsAccessibility);
  EXPECT_EQ(display->currentID(), kOriginal.id);
  EXPECT_FALSE(display->owed());
  ASSERT_TRUE(host->desktopModes().desktopModes());
  EXPECT_FALSE(host->desktopModes().desktopModes()->appliedID());
  EXPECT_EQ(fakes.desktopDisplays->opened, (std::vector<DisplayID>{kDisplay, kDisplay}));
  auto info = onlyStatus(*viewer);
  EXPECT_EQ(info.activeDesktopModeID, kOriginal.id);
  EXPECT_EQ(info.desktopModeMessage, kNeedsControl);
  EXPECT_EQ(info.desktopWidth, 1512) << "the status carries the restored size";

  fakes.accessibility->setTrusted(true);
  advance(1);
  // Drops the status that announced the return of control.
  received(*viewer);
  requestMode(*viewer, kSmaller.id);
  EXPECT_EQ(display->currentID(), kSmaller.id) << "the fresh session takes requests again";
}

TEST_F(HostDesktopModesTest, AModeTheUserPicksDuringTheSessionIsAdoptedAndKept) {
  auto viewer = sessionWithSmallSize();
  ASSERT_TRUE(viewer);
  display->changeFromOutside(kUserChoice.id);
  // The change from outside bypasses SystemDisplay, so the geometry is copied by hand, and before
  // the event that makes the host read it.
  SystemDisplay::show(*display, *fakes.displays);
  fakes.systemEvents->fire(Event::screenParametersChanged);
  settle();
  const auto info = onlyStatus(*viewer);
  EXPECT_EQ(info.originalDesktopModeID, kUserChoice.id);
  EXPECT_EQ(info.activeDesktopModeID, kUserChoice.id);
  EXPECT_EQ(info.desktopModes,
            (std::vector<MacDesktopMode>{
                {3, 1024, 665, true}, {2, 1280, 832, true}, {5, 1440, 935, false}, {1, 1512, 982, true}}))
      << "offered around the new original, the old one now the larger high-resolution size";
  EXPECT_EQ(info.desktopWidth, 1440);
  EXPECT_EQ(host->capture()->source(), (Size{1440, 935}));

  viewer->endStream();
  settle();
  EXPECT_EQ(display->currentID(), kUserChoice.id) << "the user's choice stays";
  // The picked mode has become the original, so ending the session owes nothing. Going back to
  // kOriginal would undo the user's choice.
  EXPECT_EQ(display->restores, 0);
}

TEST_F(HostDesktopModesTest, ARestoreThatFailsStaysPendingUntilARetrySucceeds) {
  auto viewer = sessionWithSmallSize();
  ASSERT_TRUE(viewer);
  display->failRestore = true;
  changes.clear();
  viewer->endStream();
  settle();
  EXPECT_TRUE(host->displayRestorePending());
  // The flag is compared before and after the attempt, so one change from false to true is
  // reported once.
  EXPECT_EQ(std::count(changes.begin(), changes.end(), Host::Field::displayRestorePending), 1);
  EXPECT_EQ(display->currentID(), kSmall.id);

  // The next session tries again first and, while that fails, offers nothing.
  viewer = resizableSession();
  ASSERT_TRUE(viewer);
  // Failed attempts count too: the first came at the end of the last session, the second at the
  // start of this one.
  EXPECT_EQ(display->restores, 2);
  auto info = onlyStatus(*viewer);
  EXPECT_EQ(info.desktopModes, std::vector<MacDesktopMode>{});
  EXPECT_EQ(info.desktopModeMessage, kRestoreFirst);
  advance(1);
  requestMode(*viewer, kSmaller.id);
  EXPECT_EQ(display->currentID(), kSmall.id) << "no change while a restore is owed";

  // A change of the displays retries too; then the sharing window's button.
  fakes.systemEvents->fire(Event::screenParametersChanged);
  settle();
  EXPECT_EQ(display->restores, 3);
  EXPECT_TRUE(host->displayRestorePending());
  display->failRestore = false;
  changes.clear();
  host->restoreDesktopMode();
  EXPECT_FALSE(host->displayRestorePending());
  // A successful retry outside the session steps reports the cleared flag and nothing else.
  EXPECT_EQ(changes, std::vector<Host::Field>{Host::Field::displayRestorePending});
  EXPECT_EQ(display->currentID(), kOriginal.id);
}

TEST_F(HostDesktopModesTest, AWindowShareNeverOffersSizes) {
  makeHostWithSystemDisplays();
  host->setSourceKind(SourceKind::window);
  loadSources();
  // Resizing is allowed here, so it is the kind of source alone that keeps sizes from being
  // offered.
  host->setAllowsDisplayResize(true);
  host->setSelectedWindowID(kWindow);
  listener = startListening();
  ASSERT_TRUE(listener);
  auto viewer = connectViewer(*listener);
  const auto info = onlyStatus(*viewer);
  EXPECT_EQ(info.desktopModes, std::vector<MacDesktopMode>{});
  EXPECT_FALSE(info.activeDesktopModeID);
  EXPECT_FALSE(info.originalDesktopModeID);
  EXPECT_EQ(info.desktopModeMessage, kUseZoom);
  requestMode(*viewer, kSmall.id);
  // In a display session even a refused request is answered with a status; here there is no answer
  // at all.
  EXPECT_TRUE(statuses(*viewer).empty()) << "desk requests of a window share are ignored";
  EXPECT_TRUE(fakes.desktopDisplays->opened.empty());
  EXPECT_TRUE(display->applied.empty());
}

}  // namespace
}  // namespace tessline::host::testing
