#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "platform/MainLoop.h"

namespace tessline::platform::fake {

// A main loop on virtual time. Nothing runs until the test calls `advance` or `runUntilIdle`;
// then due tasks run in time order (ties in scheduling order), including tasks that running
// tasks schedule, and the clock stands at each task's due time while it runs.
class FakeLoop final : public MainLoop {
 public:
  FakeLoop();

  void post(Task task) override;
  TaskHandle after(Duration delay, Task task) override;
  TaskHandle every(Duration interval, Task task) override;
  TimePoint now() const override { return now_; }
  WallTime wallNow() const override;

  // Moves virtual time forward by `duration`, running everything that falls due on the way.
  void advance(Duration duration);
  void advance(double secondsValue) { advance(seconds(secondsValue)); }
  // The calendar clock jumps by `shift` (forward or back), as when the system's clock is set;
  // timers, which run on monotonic time, do not move.
  void shiftWallClock(Duration shift) { wallStart_ += std::chrono::duration_cast<WallTime::duration>(shift); }
  // Runs everything due now (posted work and zero-delay timers), without moving time.
  void runUntilIdle() { advance(Duration::zero()); }
  // Tasks scheduled and not cancelled (repeating tasks count once).
  std::size_t pendingCount() const;

 private:
  struct Entry {
    Task task;
    std::shared_ptr<TaskHandle::State> state;
    Duration interval{};  // zero: one-shot
  };
  using Key = std::tuple<TimePoint, std::uint64_t>;

  TaskHandle schedule(TimePoint due, Duration interval, Task task);
  void drainPosted();

  TimePoint now_;
  WallTime wallStart_;
  TimePoint start_;
  std::uint64_t sequence_ = 0;
  std::map<Key, Entry> queue_;
  std::mutex postedMutex_;  // guards posted_ only: the one cross-thread entry
  std::vector<Task> posted_;
};

}  // namespace tessline::platform::fake
