/*
 * Runs tasks from a queue ordered by due time and then by sequence number. Posted tasks wait in a
 * list of their own under a mutex and enter the queue during an advance; the queue and the clock
 * have no lock and belong to one thread. Cancelled entries stay queued until they come due and are
 * then dropped.
 */
#include "platform/fake/FakeLoop.h"

#include <utility>

namespace tessline::platform::fake {

FakeLoop::FakeLoop()
    : now_(TimePoint{} + std::chrono::hours(1000)),
      wallStart_(std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}),
      start_(now_) {}

WallTime FakeLoop::wallNow() const {
  return wallStart_ + std::chrono::duration_cast<WallTime::duration>(now_ - start_);
}

void FakeLoop::post(Task task) {
  std::lock_guard lock(postedMutex_);
  posted_.push_back(std::move(task));
}

TaskHandle FakeLoop::after(Duration delay, Task task) {
  if (delay < Duration::zero()) delay = Duration::zero();
  return schedule(now_ + delay, Duration::zero(), std::move(task));
}

TaskHandle FakeLoop::every(Duration interval, Task task) {
  // Zero would mean one-shot, so the smallest positive step stands in.
  if (interval <= Duration::zero()) interval = std::chrono::nanoseconds(1);
  return schedule(now_ + interval, interval, std::move(task));
}

TaskHandle FakeLoop::schedule(TimePoint due, Duration interval, Task task) {
  auto state = std::make_shared<TaskHandle::State>();
  queue_.emplace(Key{due, sequence_++}, Entry{std::move(task), state, interval});
  return TaskHandle(state);
}

void FakeLoop::drainPosted() {
  std::vector<Task> posted;
  {
    std::lock_guard lock(postedMutex_);
    posted.swap(posted_);
  }
  for (auto& task : posted) schedule(now_, Duration::zero(), std::move(task));
}

void FakeLoop::advance(Duration duration) {
  const TimePoint end = now_ + duration;
  for (;;) {
    // Repeated on each pass, so work posted by a task runs in this same advance.
    drainPosted();
    auto next = queue_.begin();
    if (next == queue_.end() || std::get<0>(next->first) > end) break;
    now_ = std::get<0>(next->first);
    // Taken out before it runs, since the task may itself change the queue.
    Entry entry = std::move(next->second);
    queue_.erase(next);
    if (entry.state->cancelled) continue;
    if (entry.interval > Duration::zero()) {
      // Re-arm before running so that the task may cancel its own handle.
      queue_.emplace(Key{now_ + entry.interval, sequence_++}, Entry{entry.task, entry.state, entry.interval});
      entry.task();
    } else {
      entry.state->finished = true;
      entry.task();
    }
  }
  // Time reaches the end even when nothing was due.
  now_ = end;
}

std::size_t FakeLoop::pendingCount() const {
  std::size_t count = 0;
  for (const auto& [key, entry] : queue_)
    if (!entry.state->cancelled) ++count;
  return count;
}

}  // namespace tessline::platform::fake
