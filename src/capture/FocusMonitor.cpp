/*
 * Watches the frontmost application's keyboard focus as a repeating chain. `schedule` arms the
 * timer, `pass` gathers the main-loop facts and either settles the result at once or queues a
 * query for the worker, and `answer` brings the worker's result back and arms the next timer. Each
 * link carries the run number it was started with, and a link whose number no longer equals `run_`
 * ends its chain.
 */
#include "capture/FocusMonitor.h"

#include <utility>

#include "capture/TextFocus.h"

namespace tessline::capture {

std::shared_ptr<FocusMonitor> FocusMonitor::make(Platform platform, ChangeHandler onChange) {
  return std::shared_ptr<FocusMonitor>(new FocusMonitor(platform, std::move(onChange)));
}

FocusMonitor::FocusMonitor(Platform platform, ChangeHandler onChange)
    : platform_(platform), onChange_(std::move(onChange)) {}

FocusMonitor::~FocusMonitor() { timer_.cancel(); }

void FocusMonitor::start(DisplayID display) {
  stop();
  running_ = true;
  display_ = display;
  schedule(platform::Duration::zero());
}

void FocusMonitor::stop() {
  timer_.cancel();
  running_ = false;
  // Cancelling the timer cannot recall a query already handed to the worker; the new number makes
  // its answer fail the check in `answer`.
  ++run_;
  textInputFocused_ = false;
}

void FocusMonitor::schedule(platform::Duration delay) {
  std::weak_ptr<FocusMonitor> weak = weak_from_this();
  const std::uint64_t run = run_;
  timer_ = platform_.loop.after(delay, [weak, run] {
    if (auto self = weak.lock()) self->pass(run);
  });
}

void FocusMonitor::pass(std::uint64_t run) {
  if (!running_ || run != run_) return;
  const auto frontmost = platform_.workspace.frontmostApplication();
  if (!frontmost || *frontmost == platform_.workspace.ownProcess()) {
    set(false);
    // The handler called by `set` may have stopped or restarted the monitor; scheduling regardless
    // would overwrite the new run's timer.
    if (running_ && run == run_) schedule(platform::seconds(interval));
    return;
  }

  // Read on the main loop, where these facilities live; the worker gets plain values.
  const bool trusted = platform_.accessibility.isTrusted();
  const auto bounds = platform_.displays.bounds(display_);
  auto& elements = platform_.elements;
  auto& loop = platform_.loop;
  std::weak_ptr<FocusMonitor> weak = weak_from_this();
  // The monitor may be gone before the worker gets here, so only a weak pointer to it is captured,
  // and it is locked back on the loop.
  elements.perform([&elements, &loop, weak, run, application = *frontmost, trusted, bounds] {
    const bool focused = trusted && focusedTextInput(elements, application, bounds);
    loop.post([weak, run, focused] {
      if (auto self = weak.lock()) self->answer(run, focused);
    });
  });
}

void FocusMonitor::answer(std::uint64_t run, bool focused) {
  if (!running_ || run != run_) return;
  set(focused);
  if (running_ && run == run_) schedule(platform::seconds(interval));
}

void FocusMonitor::set(bool focused) {
  if (focused == textInputFocused_) return;
  // Stored before the handler runs, so a handler that reads `textInputFocused` sees the new value.
  textInputFocused_ = focused;
  if (onChange_) onChange_();
}

}  // namespace tessline::capture
