/*
 * Drives the monitor with a fake loop for time and a fake element source that holds worker jobs
 * until `runWork`, so a test can stop between a query and its answer. The fixture starts with a
 * focused text field on display 1, and `changes` counts the handler calls. Tests then change the
 * focus, the frontmost application, the permission or the run, and compare both the state and that
 * count.
 */
#include "capture/FocusMonitor.h"

#include <gtest/gtest.h>

#include "capture/TextFocus.h"
#include "platform/fake/FakeAccessibility.h"
#include "platform/fake/FakeAccessibilityElements.h"
#include "platform/fake/FakeDisplays.h"
#include "platform/fake/FakeLoop.h"
#include "platform/fake/FakeWorkspace.h"

namespace tessline::capture {
namespace {

using platform::AccessibilityElements;
using platform::fake::FakeAccessibilityElements;

constexpr platform::ProcessID editor = 42;

class FocusMonitorTest : public ::testing::Test {
 protected:
  // The displays lie side by side: display 1 covers x from 0 up to 1512, display 2 from there up
  // to 3432. The field at (100, 100) is therefore on display 1, and with the editor frontmost a
  // first pass over display 1 finds text focus.
  FocusMonitorTest() : accessibility(true) {
    displays.addDisplay(1, Rect{0, 0, 1512, 982});
    displays.addDisplay(2, Rect{1512, 0, 1920, 1080});
    app = FakeAccessibilityElements::makeElement("editor");
    field = FakeAccessibilityElements::makeElement("field");
    field->attributes["AXRole"] = std::string("AXTextField");
    field->settable.insert("AXValue");
    focusField(Point{100, 100});
    elements.applications[editor] = app;
    makeFrontmost(editor);
    monitor = FocusMonitor::make({loop, workspace, elements, accessibility, displays}, [this] { ++changes; });
  }

  // The application that owns the active window; none: no application does.
  void makeFrontmost(std::optional<platform::ProcessID> process) {
    // Clearing first keeps at most one application active, so the frontmost one is unambiguous.
    workspace.applications.clear();
    if (process) workspace.applications.push_back({.processID = *process, .active = true});
  }

  void focusField(Point position) {
    field->attributes["AXPosition"] = position;
    field->attributes["AXSize"] = Size{200, 24};
    app->attributes["AXFocusedUIElement"] = AccessibilityElements::ElementRef(field);
  }
  void focusNothing() { app->attributes.erase("AXFocusedUIElement"); }

  // One full pass: the pass on the loop, the query on the worker, the answer on the loop.
  void completePass() {
    loop.runUntilIdle();
    elements.runWork();
    // Delivers the answer that the worker posted. The next pass stays pending, since its timer
    // needs the clock to move by `interval`.
    loop.runUntilIdle();
  }

  platform::fake::FakeLoop loop;
  platform::fake::FakeWorkspace workspace;
  FakeAccessibilityElements elements;
  platform::fake::FakeAccessibility accessibility;
  platform::fake::FakeDisplays displays;
  std::shared_ptr<FakeAccessibilityElements::FakeElement> app, field;
  int changes = 0;
  // Declared last and so destroyed first: its destructor cancels the timer while the loop and the
  // other fakes it refers to still exist.
  std::shared_ptr<FocusMonitor> monitor;
};

TEST_F(FocusMonitorTest, ReportsTextFocusChanges) {
  monitor->start(1);
  completePass();
  EXPECT_TRUE(monitor->textInputFocused());
  EXPECT_EQ(changes, 1);

  // Fires the timer armed by the first answer. The field is still focused, so `set` returns before
  // the handler.
  loop.advance(FocusMonitor::interval);
  elements.runWork();
  loop.runUntilIdle();
  EXPECT_EQ(changes, 1) << "unchanged: nothing to tell";

  focusNothing();
  loop.advance(FocusMonitor::interval);
  elements.runWork();
  loop.runUntilIdle();
  EXPECT_FALSE(monitor->textInputFocused());
  EXPECT_EQ(changes, 2);
}

TEST_F(FocusMonitorTest, NextPassComes120MillisecondsAfterTheAnswer) {
  monitor->start(1);
  loop.runUntilIdle();
  ASSERT_EQ(elements.pendingWork(), 1u);

  // A slow application: no further query while this one is out.
  loop.advance(2.0);
  EXPECT_EQ(elements.pendingWork(), 1u);

  elements.runWork();
  loop.runUntilIdle();
  // 0.119 + 0.001 = 0.12 s, counted from the answer. Counted from the query, sent 2 s earlier, the
  // next pass would already be overdue.
  loop.advance(0.119);
  EXPECT_EQ(elements.pendingWork(), 0u);
  loop.advance(0.001);
  EXPECT_EQ(elements.pendingWork(), 1u);
}

TEST_F(FocusMonitorTest, HostFrontmostOrNoApplicationMeansNoTextInput) {
  for (const auto frontmost :
       {std::optional<platform::ProcessID>(workspace.ownProcessID), std::optional<platform::ProcessID>()}) {
    // Each round first gets back to true, so that the fall to false is a real change. `before` is
    // read after that, which leaves the rise to true out of the comparison.
    makeFrontmost(editor);
    monitor->start(1);
    completePass();
    ASSERT_TRUE(monitor->textInputFocused());
    const int before = changes;

    makeFrontmost(frontmost);
    loop.advance(FocusMonitor::interval);
    // `pass` settles these cases on the loop itself, so the state is already false without any
    // `runWork`.
    EXPECT_EQ(elements.pendingWork(), 0u) << "nothing to ask the worker";
    EXPECT_FALSE(monitor->textInputFocused());
    EXPECT_EQ(changes, before + 1);

    loop.advance(FocusMonitor::interval);
    EXPECT_EQ(changes, before + 1) << "already false: nothing to tell";
  }
}

TEST_F(FocusMonitorTest, WithoutPermissionNothingIsAsked) {
  accessibility.setTrusted(false);
  monitor->start(1);
  completePass();
  EXPECT_FALSE(monitor->textInputFocused());
  EXPECT_EQ(changes, 0);
  // The query still goes to the worker, but the missing permission short-circuits it before an
  // element is read.
  EXPECT_TRUE(elements.reads.empty());
}

TEST_F(FocusMonitorTest, FieldOnAnotherDisplayDoesNotCount) {
  // x = 1700 is past display 1's right edge at 1512 and inside display 2.
  focusField(Point{1700, 100});
  monitor->start(1);
  completePass();
  EXPECT_FALSE(monitor->textInputFocused());

  monitor->start(2);
  completePass();
  EXPECT_TRUE(monitor->textInputFocused());
}

TEST_F(FocusMonitorTest, StopDropsTheAnswerOnItsWayAndSaysNothing) {
  monitor->start(1);
  completePass();
  ASSERT_TRUE(monitor->textInputFocused());
  // Gets the second query queued but not answered, the state that `stop` has to cope with.
  loop.advance(FocusMonitor::interval);
  ASSERT_EQ(elements.pendingWork(), 1u);

  monitor->stop();
  EXPECT_FALSE(monitor->textInputFocused());
  elements.runWork();
  // Delivers the late answer and moves well past `interval`, so a timer that survived `stop` would
  // have queued another query.
  loop.advance(1.0);
  EXPECT_FALSE(monitor->textInputFocused());
  EXPECT_EQ(changes, 1) << "stop does not tell; the late answer is thrown away";
  EXPECT_EQ(elements.pendingWork(), 0u);
}

TEST_F(FocusMonitorTest, RestartBeginsFromFalseAndIgnoresTheOldRun) {
  monitor->start(1);
  loop.runUntilIdle();  // the first run's query is out
  // The query already queued keeps display 1's bounds, where the field is, so its result is true;
  // the outdated run number is what makes `answer` drop it.
  monitor->start(2);    // the field is not on display 2
  EXPECT_FALSE(monitor->textInputFocused());

  elements.runWork();  // answers of both runs
  loop.runUntilIdle();
  EXPECT_FALSE(monitor->textInputFocused()) << "only the new run's answer counts";
  EXPECT_EQ(changes, 0);
}

TEST_F(FocusMonitorTest, AnswerAfterTheMonitorIsGoneDoesNothing) {
  monitor->start(1);
  loop.runUntilIdle();
  // Drops the only owner, so the destructor runs and cancels the timer. The queued query can still
  // run, but its posted answer finds the weak pointer empty.
  monitor.reset();
  elements.runWork();
  loop.advance(1.0);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(loop.pendingCount(), 0u);
}

}  // namespace
}  // namespace tessline::capture
