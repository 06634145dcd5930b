#pragma once

#include <cstddef>

#include "platform/MainLoop.h"
#include "platform/TimerQueue.h"

namespace tessline::platform::fake {

// A main loop on virtual time, on the same queue as the real loop and so with its order: nothing
// runs until the test calls `advance` or `runUntilIdle`; then the loop takes turns, each at the
// time the earliest task falls due, until nothing is due by the end. Work that a task schedules
// for a time inside the advance runs in it, in a later turn. The clock stands at each turn's time
// while its tasks run.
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
  TimePoint now_;
  WallTime wallStart_;
  TimePoint start_;
  TimerQueue queue_;
};

}  // namespace tessline::platform::fake
