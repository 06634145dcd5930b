/*
 * Samples the pointer on a loop timer and hands its payload to the sender when one is requested
 * and differs from the last. Each pass schedules the next, so one start keeps the chain going
 * until a stop. A run number, raised by start and stop, makes a pass left over from an earlier run
 * do nothing.
 */
#include "capture/CursorWatch.h"

#include <utility>

#include "capture/PointerPackets.h"

namespace tessline::capture {

std::shared_ptr<CursorWatch> CursorWatch::make(platform::MainLoop& loop,
                                               const platform::PointerLocation& pointer,
                                               const platform::Displays& displays, Sender send) {
  return std::shared_ptr<CursorWatch>(new CursorWatch(loop, pointer, displays, std::move(send)));
}

CursorWatch::CursorWatch(platform::MainLoop& loop, const platform::PointerLocation& pointer,
                         const platform::Displays& displays, Sender send)
    : loop_(loop), pointer_(pointer), displays_(displays), send_(std::move(send)) {}

CursorWatch::~CursorWatch() { timer_.cancel(); }

void CursorWatch::start(DisplayID display) {
  if (running_) return;
  running_ = true;
  display_ = display;
  ++run_;
  schedule(platform::Duration::zero());
}

void CursorWatch::stop() {
  timer_.cancel();
  running_ = false;
  ++run_;
  lastCursorPacket_.reset();
}

void CursorWatch::reset() {
  stop();
  wantsCursor_ = false;
}

void CursorWatch::schedule(platform::Duration delay) {
  std::weak_ptr<CursorWatch> weak = weak_from_this();
  const std::uint64_t run = run_;
  timer_ = loop_.after(delay, [weak, run] {
    if (auto self = weak.lock()) self->pass(run);
  });
}

void CursorWatch::pass(std::uint64_t run) {
  if (!running_ || run != run_) return;
  if (wantsCursor_) {
    // A display that is gone gives an empty rectangle, for which the payload is the off-display
    // one.
    const Rect bounds = displays_.bounds(display_).value_or(Rect{});
    Bytes payload = pointerPayload(pointer_.current(), bounds);
    if (payload != lastCursorPacket_) {
      // Both fields are set before the send, because the sender may stop the watch or request
      // again, and a later write would undo that.
      lastCursorPacket_ = payload;
      wantsCursor_ = false;
      if (send_) send_(std::move(payload));
    }
  }
  // The send may have stopped or restarted the watch; only the same watch goes on.
  if (running_ && run == run_) schedule(platform::seconds(interval));
}

}  // namespace tessline::capture
