#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace tessline::platform {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// Seconds as a Duration: `seconds(0.25)`.
constexpr Duration seconds(double value) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(value));
}
constexpr double toSeconds(Duration value) { return std::chrono::duration<double>(value).count(); }

// A scheduled piece of work that can be called off. Copies share one task. Cancelling is
// idempotent, safe on an empty handle and after the task ran; the loop never runs a cancelled
// task. Dropping a handle does not cancel the task.
class TaskHandle {
 public:
  struct State {
    bool cancelled = false;
    bool finished = false;  // a one-shot task has run
  };

  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

  void cancel() {
    if (state_) state_->cancelled = true;
  }
  // Still due to run (at least once more).
  bool active() const { return state_ && !state_->cancelled && !state_->finished; }

 private:
  std::shared_ptr<State> state_;
};

// The main queue. Everything in the core runs on it; worker threads hand results back with
// `post`, which is the one operation that may be called from any thread. All other operations,
// and every task, run on the loop's own thread. Tasks run in the order they fall due; tasks due
// at the same moment run in the order they were scheduled.
class MainLoop {
 public:
  using Task = std::function<void()>;

  virtual ~MainLoop() = default;

  // Runs `task` on the loop soon, after the work already queued. Thread-safe.
  virtual void post(Task task) = 0;
  // Runs `task` once, `delay` from now.
  virtual TaskHandle after(Duration delay, Task task) = 0;
  // Runs `task` every `interval`, first one interval from now, until cancelled.
  virtual TaskHandle every(Duration interval, Task task) = 0;
  // Monotonic time, for timers and uptime.
  virtual TimePoint now() const = 0;
  // Calendar time, for expiries shown to the user.
  virtual WallTime wallNow() const = 0;
};

}  // namespace tessline::platform
