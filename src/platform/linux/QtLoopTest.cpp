/*
 * Exercises the loop's ordering, timing, cancellation, cross-thread posting and teardown against
 * real clocks. Each test gets a fresh loop from SetUp, schedules tasks that record into local
 * variables, then turns Qt's event loop until a condition holds or time runs out. Those locals die
 * before the fixture's loop does, which works because tasks still pending are dropped without
 * running.
 */
#include "platform/linux/TestApplication.h"
#include "platform/linux/QtLoop.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

namespace tessline::platform::desktop {
namespace {

using namespace std::chrono_literals;

// One Qt application for the whole test program; other suites in this binary may have made one.
class QtLoopTest : public ::testing::Test {
 protected:
  // The application comes first because the loop's timer and wake-ups depend on it. The loop then
  // belongs to the thread running the test.
  void SetUp() override {
    ensureTestApplication();
    loop = std::make_unique<QtLoop>();
  }

  // The timeout only bounds a failing test; a passing one returns soon after its condition holds.
  bool spinUntil(const std::function<bool()>& done, Duration timeout = seconds(5)) {
    return QtLoop::spinUntil(done, timeout);
  }
  // The condition is never true, so the deadline alone ends the wait while due tasks and Qt events
  // keep running.
  void spinFor(Duration duration) {
    QtLoop::spinUntil([] { return false; }, duration);
  }

  std::unique_ptr<QtLoop> loop;
};

TEST_F(QtLoopTest, RunsPostedAndZeroDelayWorkInSchedulingOrderAndTimersByDueTime) {
  std::vector<std::string> ran;
  loop->after(40ms, [&] { ran.push_back("late"); });
  loop->after(15ms, [&] { ran.push_back("early"); });
  loop->post([&] { ran.push_back("post 1"); });
  loop->after(0ms, [&] { ran.push_back("zero"); });
  // The nested post happens during a turn, past the limit that turn took at its start. It
  // therefore waits for the next turn and lands behind "negative", which was already due.
  loop->post([&] {
    ran.push_back("post 2");
    loop->post([&] { ran.push_back("posted by post 2"); });
  });
  // Clamped to zero delay. With a due time five seconds in the past it would sort ahead of "post
  // 1".
  loop->after(-5s, [&] { ran.push_back("negative"); });
  EXPECT_TRUE(ran.empty()) << "nothing runs inside the scheduling call";

  ASSERT_TRUE(spinUntil([&] { return ran.size() == 7; }));
  EXPECT_EQ(ran, (std::vector<std::string>{"post 1", "zero", "post 2", "negative", "posted by post 2",
                                           "early", "late"}));
}

TEST_F(QtLoopTest, TimerRunsNoEarlierThanItsDelay) {
  const TimePoint scheduled = loop->now();
  TimePoint ranAt{};
  loop->after(50ms, [&] { ranAt = loop->now(); });
  ASSERT_TRUE(spinUntil([&] { return ranAt != TimePoint{}; }));
  // The lower bound is strict, since the start was read before the due time was computed and a
  // turn takes only work already due. The upper bound is loose to tolerate a busy machine.
  EXPECT_GE(ranAt - scheduled, 50ms);
  EXPECT_LT(ranAt - scheduled, 2s);
}

TEST_F(QtLoopTest, CancelledTasksNeverRun) {
  int oneShot = 0;
  int posted = 0;
  TaskHandle handle = loop->after(10ms, [&] { ++oneShot; });
  TaskHandle zero = loop->after(0ms, [&] { ++posted; });
  EXPECT_TRUE(handle.active());
  handle.cancel();
  handle.cancel();  // idempotent
  zero.cancel();
  EXPECT_FALSE(handle.active());
  TaskHandle().cancel();  // an empty handle is harmless

  bool sentinel = false;
  // Due well after the 10 ms task, so once it has run, both cancelled tasks have had their chance.
  loop->after(60ms, [&] { sentinel = true; });
  ASSERT_TRUE(spinUntil([&] { return sentinel; }));
  EXPECT_EQ(oneShot, 0);
  EXPECT_EQ(posted, 0);
}

TEST_F(QtLoopTest, OneShotIsInactiveOnceItRan) {
  bool ran = false;
  TaskHandle handle = loop->after(1ms, [&] { ran = true; });
  ASSERT_TRUE(spinUntil([&] { return ran; }));
  // The loop marks a one-shot finished before calling it, so the handle is already inactive when
  // the wait ends.
  EXPECT_FALSE(handle.active());
  handle.cancel();  // after running: harmless
}

TEST_F(QtLoopTest, RepeatingTaskRunsEveryIntervalUntilItCancelsItself) {
  std::vector<TimePoint> runs;
  const TimePoint start = loop->now();
  // Declared before the assignment so that the task can capture it by reference. The next run is
  // queued before the task is called and shares the handle's state, so cancelling from inside
  // stops that run too.
  TaskHandle handle;
  handle = loop->every(20ms, [&] {
    runs.push_back(loop->now());
    if (runs.size() == 3) handle.cancel();
  });
  ASSERT_TRUE(spinUntil([&] { return runs.size() == 3; }));
  spinFor(100ms);  // a fourth run would fall in here
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_FALSE(handle.active());
  EXPECT_GE(runs[0] - start, 20ms);
  // Each due time builds on the one before, so the third run comes at 60 ms at the earliest.
  EXPECT_GE(runs[2] - start, 60ms);
}

TEST_F(QtLoopTest, CancellingARepeatingTaskFromOutsideStopsIt) {
  int runs = 0;
  TaskHandle handle = loop->every(5ms, [&] { ++runs; });
  ASSERT_TRUE(spinUntil([&] { return runs >= 2; }));
  handle.cancel();
  const int atCancel = runs;
  // Long enough for about twelve more runs at 5 ms.
  spinFor(60ms);
  EXPECT_EQ(runs, atCancel);
}

TEST_F(QtLoopTest, PostFromOtherThreadsRunsOnTheLoopThreadInEachThreadsOrder) {
  constexpr int threads = 4;
  constexpr int perThread = 500;
  // These vectors and the total need no lock because the posted tasks touch them on the loop
  // thread; the atomic counts any run that strays from it.
  std::vector<std::vector<int>> seen(threads);
  std::atomic<int> offThread{0};
  int total = 0;
  QThread* const loopThread = QThread::currentThread();

  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < perThread; ++i) {
        loop->post([&, t, i] {
          if (QThread::currentThread() != loopThread) ++offThread;
          seen[t].push_back(i);
          ++total;
        });
      }
    });
  }
  // The loop thread is blocked here, so all 2000 tasks pile up before the first one runs. Order is
  // checked per worker only, as the workers may interleave in any way.
  for (auto& worker : workers) worker.join();
  ASSERT_TRUE(spinUntil([&] { return total == threads * perThread; }));
  EXPECT_EQ(offThread.load(), 0);
  for (int t = 0; t < threads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(perThread));
    for (int i = 0; i < perThread; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}

TEST_F(QtLoopTest, WorkPostedFromAnotherThreadFirstRunsFirst) {
  // A worker's post that happens-before a post on the loop thread keeps its place in the queue.
  std::vector<std::string> ran;
  std::thread worker([&] { loop->post([&] { ran.push_back("worker"); }); });
  worker.join();
  // Scheduling on the loop thread first moves posted work into the queue, so the worker's task
  // gets the earlier sequence number.
  loop->post([&] { ran.push_back("loop"); });
  ASSERT_TRUE(spinUntil([&] { return ran.size() == 2; }));
  EXPECT_EQ(ran, (std::vector<std::string>{"worker", "loop"}));
}

TEST_F(QtLoopTest, SelfRepostingTaskDoesNotStarveQtEvents) {
  bool stop = false;
  int spins = 0;
  // Captures itself by reference, so each run can post another copy. A loop that drained its queue
  // until empty would never get back to Qt's timer.
  std::function<void()> again = [&] {
    ++spins;
    if (!stop) loop->post(again);
  };
  loop->post(again);
  bool qtTimerFired = false;
  QTimer::singleShot(20, [&] { qtTimerFired = true; });
  ASSERT_TRUE(spinUntil([&] { return qtTimerFired; }, 2s));
  stop = true;
  EXPECT_GT(spins, 1);
}

TEST_F(QtLoopTest, DestroyingTheLoopDropsItsPendingTasks) {
  bool ran = false;
  loop->post([&] { ran = true; });
  loop->after(1ms, [&] { ran = true; });
  // Leaves a task in the cross-thread list with its wake-up still queued, so teardown has to drop
  // both kinds of pending work.
  std::thread worker([&] { loop->post([&] { ran = true; }); });
  worker.join();
  loop.reset();
  // Gives the timer and the queued wake-up time to fire if either had outlived the loop.
  spinFor(30ms);
  EXPECT_FALSE(ran);
}

TEST_F(QtLoopTest, ClocksAdvance) {
  const TimePoint monotonic = loop->now();
  const WallTime wall = loop->wallNow();
  spinFor(20ms);
  EXPECT_GE(loop->now() - monotonic, 20ms);
  EXPECT_GT(loop->wallNow(), wall);
  EXPECT_LT(std::chrono::abs(loop->wallNow() - std::chrono::system_clock::now()), 1s);
}

}  // namespace
}  // namespace tessline::platform::desktop
