/*
 * Turns XInput 2 motion events into rate-limited permission to look up the pointer, with plain
 * polling in their place when the extension is missing or older than 2. Events only set a flag;
 * the owner then learns from wakeAt when to come back and from take whether to look, and a granted
 * look clears the flag.
 */
#include "platform/linux/X11PointerMotion.h"

#include <X11/extensions/XInput2.h>

#include <algorithm>

namespace tessline::platform::desktop {

std::unique_ptr<X11PointerMotion> X11PointerMotion::make(X11CaptureContext& context, Duration interval) {
  if (auto events = X11PointerEvents::open(context, interval)) return events;
  return std::make_unique<X11PointerPolling>(interval);
}

std::unique_ptr<X11PointerEvents> X11PointerEvents::open(X11CaptureContext& context, Duration interval) {
  int opcode = 0, firstEvent = 0, firstError = 0;
  if (!XQueryExtension(context.display, "XInputExtension", &opcode, &firstEvent, &firstError)) return nullptr;
  int major = 2, minor = 0;
  if (XIQueryVersion(context.display, &major, &minor) != Success || major < 2) return nullptr;
  std::unique_ptr<X11PointerEvents> events(new X11PointerEvents(context, opcode, interval));
  events->select(true);
  return events;
}

X11PointerEvents::~X11PointerEvents() { select(false); }

void X11PointerEvents::select(bool on) {
  // A mask left all zero cancels the subscription, which is how the destructor uses this.
  unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
  if (on) {
    XISetMask(mask, XI_RawMotion);
    XISetMask(mask, XI_Motion);  // a warp over the root, or over windows that leave motion to it
  }
  XIEventMask selection{XIAllMasterDevices, static_cast<int>(sizeof mask), mask};
  XISelectEvents(context_.display, context_.root, &selection, 1);
}

void X11PointerEvents::handle(const XEvent& event) {
  if (event.type != GenericEvent || event.xcookie.extension != opcode_) return;
  if (event.xcookie.evtype == XI_RawMotion || event.xcookie.evtype == XI_Motion) moved_ = true;
}

bool X11PointerEvents::take(Clock::time_point now) {
  // A refusal leaves moved_ set, so motion inside the interval is delayed, not lost: with a 16 ms
  // interval and a look at 100 ms, motion at 105 is refused, wakeAt then names 116, and take
  // grants it there.
  if (!moved_ || (lastLook_ && now < *lastLook_ + interval_)) return false;
  moved_ = false;
  lastLook_ = now;
  return true;
}

std::optional<X11PointerEvents::Clock::time_point> X11PointerEvents::wakeAt(Clock::time_point now) const {
  if (!moved_) return std::nullopt;
  return lastLook_ ? std::max(now, *lastLook_ + interval_) : now;
}

}  // namespace tessline::platform::desktop
