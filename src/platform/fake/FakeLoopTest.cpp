/*
 * Pins down the order, timing and cancellation rules of FakeLoop. Each test schedules tasks on a
 * fresh loop, moves virtual time and compares what ran, so no real waiting is involved.
 */
#include "platform/fake/FakeLoop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessline::platform::fake {
namespace {

TEST(FakeLoop, RunsDueWorkInTimeOrderWithTiesInSchedulingOrder) {
  FakeLoop loop;
  std::vector<std::string> order;
  loop.after(seconds(2), [&] { order.push_back("b@2"); });
  loop.after(seconds(1), [&] { order.push_back("a@1"); });
  loop.after(seconds(2), [&] { order.push_back("c@2"); });
  loop.post([&] { order.push_back("posted"); });

  loop.advance(1.5);
  EXPECT_EQ(order, (std::vector<std::string>{"posted", "a@1"}));
  // The clock reaches exactly 2 s here, and work due at the very end of an advance still runs.
  loop.advance(0.5);
  EXPECT_EQ(order, (std::vector<std::string>{"posted", "a@1", "b@2", "c@2"}));
}

// The order the real loop keeps (QtLoopTest has the same case): a post counts as scheduled when
// it is made, so posts and zero-delay timers run in the order they were made.
TEST(FakeLoop, PostsAndZeroDelayTimersRunInTheOrderTheyWereMade) {
  FakeLoop loop;
  std::vector<std::string> ran;
  loop.after(seconds(0.04), [&] { ran.push_back("late"); });
  loop.after(seconds(0.015), [&] { ran.push_back("early"); });
  loop.post([&] { ran.push_back("post 1"); });
  loop.after(Duration::zero(), [&] { ran.push_back("zero"); });
  loop.post([&] {
    ran.push_back("post 2");
    loop.post([&] { ran.push_back("posted by post 2"); });
  });
  loop.after(seconds(-5), [&] { ran.push_back("negative"); });
  EXPECT_TRUE(ran.empty()) << "nothing runs inside the scheduling call";

  loop.advance(0.05);
  // The negative delay counts as due now and keeps its place in line, while the post made by "post
  // 2" waits for the next turn, behind "negative".
  EXPECT_EQ(ran, (std::vector<std::string>{"post 1", "zero", "post 2", "negative", "posted by post 2", "early",
                                           "late"}));
}

TEST(FakeLoop, WorkScheduledWhileRunningRunsInTheSameAdvanceWhenDue) {
  FakeLoop loop;
  const TimePoint start = loop.now();
  std::vector<double> ranAt;
  loop.after(seconds(1), [&] {
    ranAt.push_back(toSeconds(loop.now() - start));
    loop.after(seconds(1), [&] { ranAt.push_back(toSeconds(loop.now() - start)); });
    loop.post([&] { ranAt.push_back(toSeconds(loop.now() - start)); });
  });
  loop.advance(2.0);
  // The nested post runs at 1 s, ahead of the nested timer made before it, which falls due at 1 +
  // 1 = 2 s, just inside the advance.
  EXPECT_EQ(ranAt, (std::vector<double>{1.0, 1.0, 2.0}));
  EXPECT_EQ(loop.now() - start, seconds(2));
}

TEST(FakeLoop, RepeatingTaskRunsEachIntervalUntilItCancelsItself) {
  FakeLoop loop;
  int runs = 0;
  // Declared before the task so that the lambda can capture it by reference and cancel it from
  // within.
  TaskHandle handle;
  handle = loop.every(seconds(1), [&] {
    if (++runs == 3) handle.cancel();
  });
  loop.advance(10.0);
  // Ten intervals fit in the advance, but the cancel during the run at 3 s stops the rest.
  EXPECT_EQ(runs, 3);
  EXPECT_FALSE(handle.active());
  EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST(FakeLoop, CancelledOneShotNeverRunsAndFinishedOneIsInactive) {
  FakeLoop loop;
  bool cancelledRan = false, otherRan = false;
  TaskHandle cancelled = loop.after(seconds(1), [&] { cancelledRan = true; });
  TaskHandle other = loop.after(seconds(1), [&] { otherRan = true; });
  cancelled.cancel();
  // A second cancel must do nothing, and must leave the other task due at the same time alone.
  cancelled.cancel();
  EXPECT_TRUE(other.active());
  loop.advance(1.0);
  EXPECT_FALSE(cancelledRan);
  EXPECT_TRUE(otherRan);
  EXPECT_FALSE(other.active());
  TaskHandle().cancel();  // an empty handle is harmless
}

TEST(FakeLoop, WallTimeMovesWithVirtualTime) {
  FakeLoop loop;
  const WallTime before = loop.wallNow();
  loop.advance(8 * 3600.0);
  EXPECT_EQ(loop.wallNow() - before, std::chrono::hours(8));
}

}  // namespace
}  // namespace tessline::platform::fake
