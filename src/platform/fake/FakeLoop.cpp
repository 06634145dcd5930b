/*
 * Drives a TimerQueue from a clock that moves only in `advance`, which hops from one due time to
 * the next and runs what is due at each.
 */
#include "platform/fake/FakeLoop.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace tessline::platform::fake {

FakeLoop::FakeLoop()
    : now_(TimePoint{} + std::chrono::hours(1000)),
      wallStart_(std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}),
      start_(now_) {}

WallTime FakeLoop::wallNow() const {
  return wallStart_ + std::chrono::duration_cast<WallTime::duration>(now_ - start_);
}

void FakeLoop::post(Task task) { queue_.post(std::move(task)); }

TaskHandle FakeLoop::after(Duration delay, Task task) { return queue_.after(now_, delay, std::move(task)); }

TaskHandle FakeLoop::every(Duration interval, Task task) { return queue_.every(now_, interval, std::move(task)); }

void FakeLoop::advance(Duration duration) {
  const TimePoint end = now_ + duration;
  for (;;) {
    // Asked again each turn, since the tasks just run may have scheduled or cancelled work.
    const std::optional<TimePoint> due = queue_.nextDue(now_);
    if (!due || *due > end) break;
    // The clock must not step back for work already overdue.
    now_ = std::max(now_, *due);
    queue_.runDue(now_);
  }
  now_ = end;
}

std::size_t FakeLoop::pendingCount() const { return queue_.pendingCount(); }

}  // namespace tessline::platform::fake
