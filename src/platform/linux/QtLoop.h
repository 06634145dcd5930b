#pragma once

#include <functional>

#include <QObject>
#include <QTimer>

#include "platform/MainLoop.h"
#include "platform/TimerQueue.h"

class QThread;

namespace tessline::platform::desktop {

// The main queue on Qt's event loop of the thread that constructs it (after the
// QCoreApplication). Tasks live in one TimerQueue (its order and turns are this loop's); one
// precise QTimer is armed for the earliest task, and each turn yields to Qt's other events after
// it. `post` from another thread wakes the loop with a queued invocation.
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
  void runDue();
  void arm();
  bool onLoopThread() const;

  QThread* thread_;
  QObject context_;  // receives the cross-thread wake-ups; dies with the loop
  QTimer timer_;
  TimerQueue queue_;
};

}  // namespace tessline::platform::desktop
