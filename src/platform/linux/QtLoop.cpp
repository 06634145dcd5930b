#include "platform/linux/QtLoop.h"

#include <chrono>
#include <limits>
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
  // Dropping a task can end objects whose threads still post here (a capture stream joins its
  // worker as it goes), so the tasks are dropped while this loop still takes posts, until none
  // is left.
  for (;;) {
    std::map<Key, Entry> queue;
    queue.swap(queue_);
    std::vector<Task> posted;
    {
      std::lock_guard lock(postedMutex_);
      posted.swap(posted_);
    }
    if (queue.empty() && posted.empty()) break;
  }
}

TimePoint QtLoop::now() const { return std::chrono::steady_clock::now(); }

WallTime QtLoop::wallNow() const { return std::chrono::system_clock::now(); }

bool QtLoop::onLoopThread() const { return QThread::currentThread() == thread_; }

void QtLoop::post(Task task) {
  if (onLoopThread()) {
    schedule(Duration::zero(), Duration::zero(), std::move(task));
    return;
  }
  std::lock_guard lock(postedMutex_);
  posted_.push_back(std::move(task));
  if (wakePending_) return;
  wakePending_ = true;
  // Queued to the context's thread; dropped by Qt if the loop (and so the context) is gone.
  QMetaObject::invokeMethod(&context_, [this] { runDue(); }, Qt::QueuedConnection);
}

TaskHandle QtLoop::after(Duration delay, Task task) {
  if (delay < Duration::zero()) delay = Duration::zero();
  return schedule(delay, Duration::zero(), std::move(task));
}

TaskHandle QtLoop::every(Duration interval, Task task) {
  if (interval <= Duration::zero()) interval = std::chrono::nanoseconds(1);
  return schedule(interval, interval, std::move(task));
}

TaskHandle QtLoop::schedule(Duration delay, Duration interval, Task task) {
  // Work posted from other threads before this call keeps its place ahead of it.
  takePosted();
  const TimePoint due = now() + delay;
  auto state = std::make_shared<TaskHandle::State>();
  queue_.emplace(Key{due, sequence_++}, Entry{std::move(task), state, interval});
  arm();
  return TaskHandle(state);
}

void QtLoop::takePosted() {
  std::vector<Task> posted;
  {
    std::lock_guard lock(postedMutex_);
    posted.swap(posted_);
    wakePending_ = false;
  }
  if (posted.empty()) return;
  const TimePoint due = now();
  for (auto& task : posted)
    queue_.emplace(Key{due, sequence_++}, Entry{std::move(task), std::make_shared<TaskHandle::State>(), {}});
}

void QtLoop::runDue() {
  takePosted();
  // Only what is due now; work scheduled by these tasks waits for the next turn, so a task that
  // keeps re-posting itself cannot starve Qt's own events (sockets, windows).
  const Key limit{now(), sequence_};
  while (!queue_.empty() && queue_.begin()->first < limit) {
    auto next = queue_.begin();
    const TimePoint due = std::get<0>(next->first);
    Entry entry = std::move(next->second);
    queue_.erase(next);
    if (entry.state->cancelled) continue;
    if (entry.interval > Duration::zero()) {
      // Re-armed before running so that the task may cancel its own handle. Keeps the cadence,
      // but never bursts to catch up after a stall.
      TimePoint following = due + entry.interval;
      if (following <= now()) following = now() + entry.interval;
      queue_.emplace(Key{following, sequence_++}, Entry{entry.task, entry.state, entry.interval});
      entry.task();
    } else {
      entry.state->finished = true;
      entry.task();
    }
  }
  arm();
}

void QtLoop::arm() {
  // Cancelled tasks at the front are dropped here so they do not keep the timer busy.
  while (!queue_.empty() && queue_.begin()->second.state->cancelled) queue_.erase(queue_.begin());
  if (queue_.empty()) {
    timer_.stop();
    return;
  }
  const Duration wait = std::get<0>(queue_.begin()->first) - now();
  // Rounded up: a timer that fires early would only find nothing due and re-arm.
  auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  if (milliseconds < 0) milliseconds = 0;
  if (milliseconds > std::numeric_limits<int>::max()) milliseconds = std::numeric_limits<int>::max();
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
  return done();
}

}  // namespace tessline::platform::desktop
