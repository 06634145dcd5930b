#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include "platform/MainLoop.h"

namespace tessline::platform {

// The time-ordered work behind a main loop, with no clock of its own: the loop says what time it
// is. Tasks run in due order, ties in the order they were scheduled; a `post` counts as scheduled
// when it was made, from whichever thread.
//
// `runDue(now)` is one turn of the loop. It runs only what was due, and scheduled, before the
// turn began: work those tasks schedule waits for a later turn even when it is due already, so a
// task that keeps re-posting itself cannot starve the loop's other events. A repeating task keeps
// its cadence, but after a stall it runs once and then one interval on, never in a burst.
//
// The `now` the loop passes never goes back from one call to the next. Loop thread only, except
// `post`, which any thread may call.
class TimerQueue {
 public:
  using Task = std::function<void()>;

  TimerQueue() = default;
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;
  ~TimerQueue() { clear(); }

  // Once, `delay` after `now` (a negative delay counts as none).
  TaskHandle after(TimePoint now, Duration delay, Task task);
  // Every `interval` (at least 1 ns), first one interval after `now`.
  TaskHandle every(TimePoint now, Duration interval, Task task);
  // Thread-safe. The task falls due when the loop next takes posts in (at `after`, `every`,
  // `nextDue` or `runDue`), at that turn's time. True when the loop needs waking: the first post
  // since posts were last taken in.
  bool post(Task task);

  // The earliest time anything is due, after taking posts in at `now`; none when nothing is.
  std::optional<TimePoint> nextDue(TimePoint now);
  // One turn at `now` (see above).
  void runDue(TimePoint now);
  // Tasks not cancelled, posts not yet taken in included (a repeating task counts once).
  std::size_t pendingCount() const;
  // Drops every task unrun. Dropping one may end an object whose thread still posts here, so
  // this goes on until nothing is left.
  void clear();

 private:
  struct Entry {
    Task task;
    std::shared_ptr<TaskHandle::State> state;
    Duration interval{};  // zero: one-shot
  };
  using Key = std::tuple<TimePoint, std::uint64_t>;

  TaskHandle schedule(TimePoint due, Duration interval, Task task);
  void takePosted(TimePoint now);

  std::uint64_t sequence_ = 0;
  std::map<Key, Entry> queue_;

  mutable std::mutex postedMutex_;  // guards posted_ and wakePending_: the one cross-thread entry
  std::vector<Task> posted_;
  bool wakePending_ = false;
};

}  // namespace tessline::platform
