#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include <QObject>
#include <QTimer>

#include "platform/MainLoop.h"

class QThread;

namespace tessline::platform::desktop {

// The main queue on Qt's event loop of the thread that constructs it (after the
// QCoreApplication). Tasks live in one time-ordered queue, so that work due at the same moment runs
// in scheduling order whether it came from `post` or `after`; one precise QTimer is armed for the
// earliest task. `post` from another thread queues the task and wakes the loop with a queued
// invocation. Each turn runs only what was due when it began, then yields to Qt's other events.
// Destroy it on its own thread; pending tasks are dropped, never run.
class QtLoop final : public MainLoop {
 public:
  QtLoop();
  ~QtLoop() override;
  QtLoop(const QtLoop&) = delete;
  QtLoop& operator=(const QtLoop&) = delete;

  void post(Task task) override;
  TaskHandle after(Duration delay, Task task) override;
  TaskHandle every(Duration interval, Task task) override;
  TimePoint now() const override;
  WallTime wallNow() const override;

  // Runs Qt's event loop until `done()` holds or `timeout` passes; true when `done()` held.
  // For tests and command-line tools that wait for a result; the application uses exec().
  static bool spinUntil(const std::function<bool()>& done, Duration timeout);

 private:
  struct Entry {
    Task task;
    std::shared_ptr<TaskHandle::State> state;
    Duration interval{};  // zero: one-shot
  };
  using Key = std::tuple<TimePoint, std::uint64_t>;

  TaskHandle schedule(Duration delay, Duration interval, Task task);
  void takePosted();
  void runDue();
  void arm();
  bool onLoopThread() const;

  QThread* thread_;
  QObject context_;  // receives the cross-thread wake-ups; dies with the loop
  QTimer timer_;
  std::uint64_t sequence_ = 0;
  std::map<Key, Entry> queue_;

  std::mutex postedMutex_;  // guards posted_ and wakePending_: the one cross-thread entry
  std::vector<Task> posted_;
  bool wakePending_ = false;
};

}  // namespace tessline::platform::desktop
