// The two watchers beside the picture of a display session: the pointer packets the viewer pulls
// with pointer 01, and the text-focus signal in the session info.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/HostTestFixture.h"

namespace tessline::host::testing {
namespace {

using platform::AccessibilityElements;
using platform::fake::FakeAccessibilityElements;

const Bytes kViewerDraws{0x01};
const Bytes kPictureDraws{0x00};

class HostPointerTest : public HostTest {
 protected:
  // The viewer takes the pointer over: the capture leaves the cursor out after its debounced
  // reconfiguration, and the pointer watch starts then.
  void viewerTakesThePointer(FakeConnection& viewer) {
    send(viewer, MessageKind::pointer, kViewerDraws);
    advance(capture::DisplayCapture::reconfigurationDelay);
    ASSERT_FALSE(stream()->configurations.back().showsCursor);
    ASSERT_TRUE(host->cursorWatchRunning());
  }

  std::vector<Bytes> pointerPackets(FakeConnection& viewer) {
    std::vector<Bytes> packets;
    for (auto& message : received(viewer, MessageKind::pointer)) packets.push_back(message.payload);
    return packets;
  }
};

TEST_F(HostPointerTest, EachRequestGetsOnePacketAndOnlyWhenThePointerMoved) {
  fakes.pointerLocation->location = Point{0, 0};
  auto viewer = liveDisplaySession();
  ASSERT_TRUE(viewer);
  advance(1.0);
  EXPECT_FALSE(host->cursorWatchRunning()) << "the picture shows the pointer: nothing to watch";
  received(*viewer);

  viewerTakesThePointer(*viewer);
  EXPECT_EQ(pointerPackets(*viewer), (std::vector<Bytes>{{0x01, 0x00, 0x00, 0x00, 0x00}}));
  EXPECT_FALSE(host->wantsCursor()) << "the request is used up";

  // Unasked, a moving pointer sends nothing.
  fakes.pointerLocation->location = Point{1511, 0};
  advance(0.5);
  EXPECT_TRUE(pointerPackets(*viewer).empty());

  // Asked again: the position of now, within one 32 ms pass. 1511 of 1512 points across.
  send(*viewer, MessageKind::pointer, kViewerDraws);
  advance(0.032);
  EXPECT_EQ(pointerPackets(*viewer), (std::vector<Bytes>{{0x01, 0xFF, 0xD4, 0x00, 0x00}}));

  // Asked with the pointer where it was: the request waits until it moves.
  send(*viewer, MessageKind::pointer, kViewerDraws);
  advance(0.5);
  EXPECT_TRUE(pointerPackets(*viewer).empty());
  EXPECT_TRUE(host->wantsCursor());
  fakes.pointerLocation->location = Point{1512, 0};  // on the right edge: off the display
  advance(0.032);
  EXPECT_EQ(pointerPackets(*viewer), (std::vector<Bytes>{{0x00}}));
  advance(0.5);
  EXPECT_TRUE(pointerPackets(*viewer).empty());
}

TEST_F(HostPointerTest, ZeroHandsThePointerBackAndStopsTheWatch) {
  fakes.pointerLocation->location = Point{10, 10};
  auto viewer = liveDisplaySession();
  ASSERT_TRUE(viewer);
  viewerTakesThePointer(*viewer);
  received(*viewer);

  send(*viewer, MessageKind::pointer, kPictureDraws);
  EXPECT_FALSE(host->cursorWatchRunning());
  EXPECT_FALSE(host->wantsCursor());
  fakes.pointerLocation->location = Point{20, 20};
  advance(1.0);
  EXPECT_TRUE(stream()->configurations.back().showsCursor);
  EXPECT_TRUE(pointerPackets(*viewer).empty());
}

TEST_F(HostPointerTest, AnEndedSessionLeavesNoWatchAndNoRequestForTheNext) {
  fakes.pointerLocation->location = Point{100, 100};
  auto viewer = liveDisplaySession();
  ASSERT_TRUE(viewer);
  viewerTakesThePointer(*viewer);
  // An open request the pointer has not answered yet (it has not moved).
  send(*viewer, MessageKind::pointer, kViewerDraws);
  ASSERT_TRUE(host->wantsCursor());
  received(*viewer);

  viewer->endStream();
  settle();
  ASSERT_FALSE(host->paired());
  EXPECT_FALSE(host->cursorWatchRunning());
  EXPECT_FALSE(host->wantsCursor());

  // The next viewer has asked for nothing: a moving pointer sends it nothing.
  auto next = startListening();
  ASSERT_TRUE(next);
  auto newViewer = connectViewer(*next);
  for (double x : {200.0, 300.0, 400.0}) {
    fakes.pointerLocation->location = Point{x, 100};
    advance(0.1);
  }
  EXPECT_TRUE(pointerPackets(*newViewer).empty());
  EXPECT_TRUE(pointerPackets(*viewer).empty());

  // Its own first request is answered with the position of now, not compared with the last
  // packet of the old session.
  fakes.pointerLocation->location = Point{100, 100};
  viewerTakesThePointer(*newViewer);
  const auto packets = pointerPackets(*newViewer);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets.front().front(), 0x01);
}

TEST_F(HostPointerTest, AWindowShareNeverWatchesThePointer) {
  auto viewer = liveWindowSession();
  ASSERT_TRUE(viewer);
  send(*viewer, MessageKind::pointer, kViewerDraws);
  advance(1.0);
  EXPECT_FALSE(host->cursorWatchRunning());
  EXPECT_TRUE(pointerPackets(*viewer).empty());
}

class HostFocusTest : public HostTest {
 protected:
  static constexpr platform::ProcessID kTerminalProcess = 901;

  HostFocusTest() {
    editor = FakeAccessibilityElements::makeElement("editor");
    field = FakeAccessibilityElements::makeElement("field");
    field->attributes["AXRole"] = std::string("AXTextField");
    field->settable.insert("AXValue");
    field->attributes["AXPosition"] = Point{100, 100};
    field->attributes["AXSize"] = Size{300, 24};
    editor->attributes["AXFocusedUIElement"] = AccessibilityElements::ElementRef(field);
    fakes.accessibilityElements->applications[kEditorProcess] = editor;

    // A second application whose focus is on a button.
    auto terminal = FakeAccessibilityElements::makeElement("terminal");
    auto button = FakeAccessibilityElements::makeElement("button");
    button->attributes["AXRole"] = std::string("AXButton");
    terminal->attributes["AXFocusedUIElement"] = AccessibilityElements::ElementRef(button);
    fakes.accessibilityElements->applications[kTerminalProcess] = terminal;
    makeFrontmost(kEditorProcess);
  }

  void makeFrontmost(platform::ProcessID process) {
    fakes.workspace->applications = {{.processID = kEditorProcess, .active = process == kEditorProcess},
                                     {.processID = kTerminalProcess, .active = process == kTerminalProcess}};
  }

  // The queries on their way run on the accessibility worker; their answers reach the host.
  void answerQueries() {
    fakes.accessibilityElements->runWork();
    settle();
  }

  std::vector<bool> focusSignals(FakeConnection& viewer) {
    std::vector<bool> signals;
    for (const auto& info : statuses(viewer)) signals.push_back(info.textInputFocused.value_or(false));
    return signals;
  }

  std::shared_ptr<FakeAccessibilityElements::FakeElement> editor, field;
};

TEST_F(HostFocusTest, AFocusedTextFieldReachesTheViewerInTheNextSessionInfo) {
  auto viewer = liveDisplaySession();
  ASSERT_TRUE(viewer);
  ASSERT_EQ(host->controlStatus(), Host::Status::enabled);
  EXPECT_EQ(focusSignals(*viewer), std::vector<bool>{false}) << "the session starts without text focus";
  EXPECT_TRUE(host->focusMonitorRunning());

  answerQueries();
  EXPECT_TRUE(host->textInputFocused());
  EXPECT_EQ(focusSignals(*viewer), std::vector<bool>{true});

  // Unchanged: nothing more is sent.
  advance(capture::FocusMonitor::interval);
  answerQueries();
  EXPECT_TRUE(focusSignals(*viewer).empty());

  // The focus moves to an application without a text field in focus.
  makeFrontmost(kTerminalProcess);
  advance(capture::FocusMonitor::interval);
  answerQueries();
  EXPECT_FALSE(host->textInputFocused());
  EXPECT_EQ(focusSignals(*viewer), std::vector<bool>{false});

  // The host itself frontmost counts as no text input, without asking anyone.
  makeFrontmost(kEditorProcess);
  advance(capture::FocusMonitor::interval);
  answerQueries();
  ASSERT_EQ(focusSignals(*viewer), std::vector<bool>{true});
  fakes.workspace->applications = {{.processID = fakes.workspace->ownProcessID, .active = true}};
  advance(capture::FocusMonitor::interval);
  EXPECT_EQ(fakes.accessibilityElements->pendingWork(), 0u);
  EXPECT_EQ(focusSignals(*viewer), std::vector<bool>{false});
}

TEST_F(HostFocusTest, AnAnswerOfAnEndedSessionIsIgnored) {
  auto viewer = liveDisplaySession();
  ASSERT_TRUE(viewer);
  ASSERT_EQ(fakes.accessibilityElements->pendingWork(), 1u) << "the first query is out";
  viewer->endStream();
  settle();
  ASSERT_FALSE(host->paired());
  EXPECT_FALSE(host->focusMonitorRunning());

  // The next session's first query asks another application, whose focus is on a button; the
  // old query, still out, asks the editor with its text field.
  makeFrontmost(kTerminalProcess);
  auto next = startListening();
  ASSERT_TRUE(next);
  auto newViewer = connectViewer(*next);
  ASSERT_TRUE(host->focusMonitorRunning());
  ASSERT_EQ(fakes.accessibilityElements->pendingWork(), 2u);
  EXPECT_EQ(focusSignals(*newViewer), std::vector<bool>{false});

  answerQueries();
  EXPECT_FALSE(host->textInputFocused()) << "the old session's answer was taken";
  EXPECT_TRUE(focusSignals(*newViewer).empty());

  // The new session's own watch goes on.
  makeFrontmost(kEditorProcess);
  advance(capture::FocusMonitor::interval);
  answerQueries();
  EXPECT_EQ(focusSignals(*newViewer), std::vector<bool>{true});
}

TEST_F(HostFocusTest, LeavingControlStopsTheWatchAndDropsItsAnswer) {
  auto viewer = liveDisplaySession();
  ASSERT_TRUE(viewer);
  answerQueries();
  ASSERT_TRUE(host->textInputFocused());
  advance(capture::FocusMonitor::interval);
  ASSERT_EQ(fakes.accessibilityElements->pendingWork(), 1u);
  received(*viewer);

  host->setDisplayControlMode(Host::Mode::viewOnly);
  EXPECT_FALSE(host->focusMonitorRunning());
  EXPECT_FALSE(host->textInputFocused());
  const auto infos = statuses(*viewer);
  ASSERT_EQ(infos.size(), 1u) << "the control change sends the session info once";
  EXPECT_EQ(infos.front().textInputFocused, false);
  EXPECT_EQ(infos.front().canControl, false);

  answerQueries();
  advance(1.0);
  EXPECT_FALSE(host->textInputFocused());
  EXPECT_TRUE(statuses(*viewer).empty());

  // Back to control: the watch begins afresh and finds the field again.
  host->setDisplayControlMode(Host::Mode::control);
  settle();
  EXPECT_TRUE(host->focusMonitorRunning());
  answerQueries();
  const auto signals = focusSignals(*viewer);
  ASSERT_FALSE(signals.empty());
  EXPECT_TRUE(signals.back());
}

TEST_F(HostFocusTest, NoWatchWithoutAControlledDisplaySession) {
  // Sharing, but no viewer yet.
  makeHost();
  loadSources();
  listener = startListening();
  advance(1.0);
  EXPECT_FALSE(host->focusMonitorRunning());
  EXPECT_EQ(fakes.accessibilityElements->pendingWork(), 0u);
  host->goOffline("Sharing stopped. Your pairing code has expired.");
  settle();

  // A window share.
  host->setSourceKind(SourceKind::window);
  loadSources();
  host->setSelectedWindowID(kWindow);
  listener = startListening();
  auto viewer = connectViewer(*listener);
  advance(1.0);
  EXPECT_FALSE(host->focusMonitorRunning());
  EXPECT_EQ(fakes.accessibilityElements->pendingWork(), 0u);
}

}  // namespace
}  // namespace tessline::host::testing
