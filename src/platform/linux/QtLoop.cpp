/*
 * Runs posted, delayed and repeating tasks on one Qt thread. Calls on that thread put the task in
 * `queue_` and `arm` the timer; its timeout enters `runDue`, which runs what is due and arms again
 * for what is left. A post from another thread touches only the queue and sends a queued call that
 * leads to the same `runDue`.
 */
#include "platform/linux/QtLoop.h"

#include <chrono>
#include <limits>
#include <optional>
#include <utility>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>

namespace tessline::platform::desktop {

QtLoop::QtLoop() : thread_(QThread::currentThread()) {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer_, &QTimer::timeout, &context_, [this] { runDue(); });
}

QtLoop::~QtLoop() {
  timer_.stop();
  queue_.clear();
}

TimePoint QtLoop::now() const { return std::chrono::steady_clock::now(); }

WallTime QtLoop::wallNow() const { return std::chrono::system_clock::now(); }

bool QtLoop::onLoopThread() const { return QThread::currentThread() == thread_; }

void QtLoop::post(Task task) {
  if (onLoopThread()) {
    // A zero delay leaves the task to the timer, so it does not run inside the caller's `post`.
    queue_.after(now(), Duration::zero(), std::move(task));
    arm();
    return;
  }
  // Queued to the context's thread; dropped by Qt if the loop (and so the context) is gone.
  if (queue_.post(std::move(task))) QMetaObject::invokeMethod(&context_, [this] { runDue(); }, Qt::QueuedConnection);
}

TaskHandle QtLoop::after(Duration delay, Task task) {
  TaskHandle handle = queue_.after(now(), delay, std::move(task));
  arm();
  return handle;
}

TaskHandle QtLoop::every(Duration interval, Task task) {
  TaskHandle handle = queue_.every(now(), interval, std::move(task));
  arm();
  return handle;
}

void QtLoop::runDue() {
  queue_.runDue(now());
  arm();
}

void QtLoop::arm() {
  const std::optional<TimePoint> due = queue_.nextDue(now());
  if (!due) {
    timer_.stop();
    return;
  }
  const Duration wait = *due - now();
  // Rounded up: a timer that fires early would only find nothing due and re-arm.
  auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  if (milliseconds < 0) milliseconds = 0;
  // `QTimer` takes an int, about 24.8 days of milliseconds; a longer wait wakes early, finds
  // nothing due and arms again.
  if (milliseconds > std::numeric_limits<int>::max()) milliseconds = std::numeric_limits<int>::max();
  // A timer that fires soon enough is left alone: with 5 ms remaining and 20 ms wanted it stays,
  // and `runDue` arms for the rest.
  if (timer_.isActive() && timer_.remainingTime() >= 0 && timer_.remainingTime() <= milliseconds) return;
  timer_.start(static_cast<int>(milliseconds));
}

bool QtLoop::spinUntil(const std::function<bool()>& done, Duration timeout) {
  if (done()) return true;
  const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
  QDeadlineTimer deadline(milliseconds, Qt::PreciseTimer);
  QEventLoop eventLoop;
  QTimer poll;
  poll.setInterval(1);
  QObject::connect(&poll, &QTimer::timeout, &eventLoop, [&] {
    if (done() || deadline.hasExpired()) eventLoop.quit();
  });
  poll.start();
  eventLoop.exec();
  // Asked once more, so a result that arrives just as the deadline passes still counts.
  return done();
}

}  // namespace tessline::platform::desktop
