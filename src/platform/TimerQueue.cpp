#include "platform/TimerQueue.h"

#include <utility>

namespace tessline::platform {

TaskHandle TimerQueue::after(TimePoint now, Duration delay, Task task) {
  if (delay < Duration::zero()) delay = Duration::zero();
  // Work posted before this call keeps its place ahead of it.
  takePosted(now);
  return schedule(now + delay, Duration::zero(), std::move(task));
}

TaskHandle TimerQueue::every(TimePoint now, Duration interval, Task task) {
  if (interval <= Duration::zero()) interval = std::chrono::nanoseconds(1);
  takePosted(now);
  return schedule(now + interval, interval, std::move(task));
}

bool TimerQueue::post(Task task) {
  std::lock_guard lock(postedMutex_);
  posted_.push_back(std::move(task));
  return !std::exchange(wakePending_, true);
}

TaskHandle TimerQueue::schedule(TimePoint due, Duration interval, Task task) {
  auto state = std::make_shared<TaskHandle::State>();
  queue_.emplace(Key{due, sequence_++}, Entry{std::move(task), state, interval});
  return TaskHandle(state);
}

void TimerQueue::takePosted(TimePoint now) {
  std::vector<Task> posted;
  {
    std::lock_guard lock(postedMutex_);
    posted.swap(posted_);
    wakePending_ = false;
  }
  for (auto& task : posted) schedule(now, Duration::zero(), std::move(task));
}

std::optional<TimePoint> TimerQueue::nextDue(TimePoint now) {
  takePosted(now);
  while (!queue_.empty() && queue_.begin()->second.state->cancelled) queue_.erase(queue_.begin());
  if (queue_.empty()) return std::nullopt;
  return std::get<0>(queue_.begin()->first);
}

void TimerQueue::runDue(TimePoint now) {
  takePosted(now);
  const Key limit{now, sequence_};
  while (!queue_.empty() && queue_.begin()->first < limit) {
    auto next = queue_.begin();
    const TimePoint due = std::get<0>(next->first);
    Entry entry = std::move(next->second);
    queue_.erase(next);
    if (entry.state->cancelled) continue;
    if (entry.interval > Duration::zero()) {
      // Re-armed before running so that the task may cancel its own handle.
      TimePoint following = due + entry.interval;
      if (following <= now) following = now + entry.interval;
      queue_.emplace(Key{following, sequence_++}, Entry{entry.task, entry.state, entry.interval});
    } else {
      entry.state->finished = true;
    }
    entry.task();
  }
}

std::size_t TimerQueue::pendingCount() const {
  std::size_t count = 0;
  for (const auto& [key, entry] : queue_) count += !entry.state->cancelled;
  std::lock_guard lock(postedMutex_);
  return count + posted_.size();
}

void TimerQueue::clear() {
  for (;;) {
    std::map<Key, Entry> queue;
    queue.swap(queue_);
    std::vector<Task> posted;
    {
      std::lock_guard lock(postedMutex_);
      posted.swap(posted_);
      wakePending_ = false;
    }
    if (queue.empty() && posted.empty()) break;
    // Both are dropped here, outside the lock, since dropping a task may post.
  }
}

}  // namespace tessline::platform
