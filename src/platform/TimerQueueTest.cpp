#include "platform/TimerQueue.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tessline::platform {
namespace {

using namespace std::chrono_literals;

// A queue, a clock that stands where the test puts it, and a trace of what ran in which turn.
struct Bench {
  TimerQueue queue;
  const TimePoint start = TimePoint{} + std::chrono::hours(1);
  TimePoint now = start;
  std::vector<std::string> ran;
  std::vector<TaskHandle> handles;

  std::function<void()> note(std::string name) {
    return [this, name] { ran.push_back(name); };
  }
  void after(Duration delay, std::string name) { handles.push_back(queue.after(now, delay, note(std::move(name)))); }
  // Runs one turn at `start + at` and gives what it ran.
  std::vector<std::string> turn(Duration at) {
    now = start + at;
    ran.clear();
    queue.runDue(now);
    return ran;
  }
};

struct TurnCase {
  const char* name;
  std::function<void(Bench&)> setUp;
  // The turns taken, in order: when, and what each must run.
  std::vector<std::pair<Duration, std::vector<std::string>>> turns;
};

class TimerQueueTurns : public ::testing::TestWithParam<TurnCase> {};

TEST_P(TimerQueueTurns, RunWhatWasDueAndScheduledBeforeTheTurnInOrder) {
  Bench bench;
  GetParam().setUp(bench);
  for (const auto& [at, expected] : GetParam().turns)
    EXPECT_EQ(bench.turn(at), expected) << "turn at " << std::chrono::duration_cast<std::chrono::milliseconds>(at).count()
                                        << " ms";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimerQueueTurns,
    ::testing::Values(
        TurnCase{"SameDeadlineInSchedulingOrder",
                 [](Bench& b) {
                   b.after(20ms, "b@20");
                   b.after(10ms, "a@10");
                   b.after(20ms, "c@20");
                   b.queue.post(b.note("posted"));  // counts as scheduled now, at the time it is taken in
                   b.after(20ms, "d@20");
                 },
                 {{5ms, {"posted"}}, {10ms, {"a@10"}}, {30ms, {"b@20", "c@20", "d@20"}}}},
        TurnCase{"PostsKeepTheirPlaceAheadOfLaterTimers",
                 [](Bench& b) {
                   b.queue.post(b.note("post 1"));
                   b.after(0ms, "zero");
                   b.queue.post(b.note("post 2"));
                   b.after(-5s, "negative");
                 },
                 {{0ms, {"post 1", "zero", "post 2", "negative"}}}},
        TurnCase{"ZeroDelayScheduledDuringATurnWaitsForTheNext",
                 [](Bench& b) {
                   b.handles.push_back(b.queue.after(b.now, 0ms, [&b] {
                     b.ran.push_back("first");
                     b.queue.after(b.now, 0ms, b.note("chained"));
                     b.queue.post(b.note("posted while running"));
                   }));
                   b.after(0ms, "second");
                 },
                 {{0ms, {"first", "second"}}, {0ms, {"chained", "posted while running"}}, {0ms, {}}}},
        TurnCase{"ALateTurnRunsAllThatFellDueAndWhatItSchedulesWaits",
                 [](Bench& b) {
                   b.after(10ms, "a@10");
                   b.handles.push_back(b.queue.after(b.now, 30ms, [&b] {
                     b.ran.push_back("b@30");
                     b.queue.after(b.now, -1s, b.note("scheduled late"));  // due at the turn's time
                   }));
                   b.after(60ms, "c@60");
                 },
                 {{50ms, {"a@10", "b@30"}}, {50ms, {"scheduled late"}}, {60ms, {"c@60"}}}},
        TurnCase{"CancelDuringARunSkipsTheCancelledAndKeepsTheRest",
                 [](Bench& b) {
                   auto victim = std::make_shared<TaskHandle>();
                   b.handles.push_back(b.queue.after(b.now, 10ms, [&b, victim] {
                     b.ran.push_back("canceller");
                     victim->cancel();
                   }));
                   *victim = b.queue.after(b.now, 10ms, b.note("cancelled"));
                   b.after(10ms, "kept");
                 },
                 {{10ms, {"canceller", "kept"}}, {1s, {}}}},
        TurnCase{"ARepeatingTaskThatCancelsItselfRunsNoMore",
                 [](Bench& b) {
                   auto self = std::make_shared<TaskHandle>();
                   auto runs = std::make_shared<int>(0);
                   *self = b.queue.every(b.now, 10ms, [&b, self, runs] {
                     b.ran.push_back("tick " + std::to_string(++*runs));
                     if (*runs == 2) self->cancel();
                   });
                 },
                 {{10ms, {"tick 1"}}, {20ms, {"tick 2"}}, {30ms, {}}, {1s, {}}}},
        TurnCase{"ARepeatingTaskKeepsItsCadenceButNeverBurstsAfterAStall",
                 [](Bench& b) { b.handles.push_back(b.queue.every(b.now, 10ms, b.note("tick"))); },
                 // Due at 10, 20: on time. Stalled until 75: once, then one interval on (85), not at 30..70.
                 {{10ms, {"tick"}}, {20ms, {"tick"}}, {75ms, {"tick"}}, {84ms, {}}, {85ms, {"tick"}}}},
        TurnCase{"AZeroIntervalRepeatsOncePerTurn",
                 [](Bench& b) { b.handles.push_back(b.queue.every(b.now, 0ms, b.note("spin"))); },
                 {{0ms, {}}, {1ms, {"spin"}}, {1ms, {}}, {2ms, {"spin"}}}}),
    [](const ::testing::TestParamInfo<TurnCase>& info) { return std::string(info.param.name); });

TEST(TimerQueue, NextDueSkipsCancelledWorkAndCountsPostsAsDueNow) {
  Bench bench;
  EXPECT_EQ(bench.queue.nextDue(bench.now), std::nullopt);
  TaskHandle early = bench.queue.after(bench.now, 5ms, [] {});
  bench.after(30ms, "late");
  early.cancel();
  EXPECT_EQ(bench.queue.nextDue(bench.now), bench.start + 30ms);
  EXPECT_EQ(bench.queue.pendingCount(), 1u);

  bench.queue.post([] {});
  EXPECT_EQ(bench.queue.pendingCount(), 2u) << "a post not yet taken in is pending";
  EXPECT_EQ(bench.queue.nextDue(bench.start + 7ms), bench.start + 7ms);
}

TEST(TimerQueue, OnlyTheFirstPostSinceTheLastTakeAsksForAWake) {
  TimerQueue queue;
  const TimePoint now{};
  EXPECT_TRUE(queue.post([] {}));
  EXPECT_FALSE(queue.post([] {}));
  std::thread([&] { EXPECT_FALSE(queue.post([] {})); }).join();
  queue.runDue(now);
  EXPECT_TRUE(queue.post([] {})) << "taken in: the next post must wake the loop again";
}

TEST(TimerQueue, AOneShotIsFinishedOnceItRanAndPendingWhileDue) {
  Bench bench;
  TaskHandle once = bench.queue.after(bench.now, 10ms, [] {});
  TaskHandle repeating = bench.queue.every(bench.now, 10ms, [] {});
  bench.turn(10ms);
  EXPECT_FALSE(once.active());
  EXPECT_TRUE(repeating.active());
  EXPECT_EQ(bench.queue.pendingCount(), 1u);
}

TEST(TimerQueue, ClearDropsEverythingUnrunIncludingWhatDroppingItPosts) {
  TimerQueue queue;
  bool ran = false;
  // A task whose capture, when dropped, posts to the queue once more (as a capture stream's
  // worker does when its owner ends).
  struct PostsWhenDropped {
    TimerQueue* queue;
    bool* ran;
    ~PostsWhenDropped() {
      if (queue) queue->post([ran = ran] { *ran = true; });
    }
  };
  auto dropper = std::make_shared<PostsWhenDropped>(PostsWhenDropped{&queue, &ran});
  queue.after(TimePoint{}, 1s, [dropper] {});
  queue.post([&ran] { ran = true; });
  dropper.reset();
  queue.clear();
  EXPECT_EQ(queue.pendingCount(), 0u);
  queue.runDue(TimePoint{} + std::chrono::hours(1));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tessline::platform
