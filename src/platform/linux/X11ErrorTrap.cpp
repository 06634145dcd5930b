#include "platform/linux/X11ErrorTrap.h"

#include <atomic>
#include <mutex>

namespace tessline::platform::desktop {

namespace {

thread_local X11ErrorTrap* innermost = nullptr;

// Waits until the server has answered every request made so far, unless it already has: a
// request with a reply (an image read, a region fetched) leaves nothing behind it, and a round
// trip that would find nothing costs the pixel thread a wake-up of the server and one of its own.
void settle(Display* display) {
  if (LastKnownRequestProcessed(display) + 1 != NextRequest(display)) XSync(display, False);
}
std::atomic<XErrorHandler> previous{nullptr};
std::once_flag installed;

}  // namespace

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display), outer_(innermost), first_(NextRequest(display)) {
  std::call_once(installed, [] { previous = XSetErrorHandler(&X11ErrorTrap::handle); });
  innermost = this;
}

X11ErrorTrap::~X11ErrorTrap() {
  settle(display_);
  innermost = outer_;
}

bool X11ErrorTrap::failed() {
  settle(display_);
  return errorCode_ != 0;
}

int X11ErrorTrap::handle(Display* display, XErrorEvent* event) {
  for (X11ErrorTrap* trap = innermost; trap; trap = trap->outer_) {
    // Errors of requests made before a trap belong to whoever made them: an outer trap, or the
    // handler before ours. Told apart by the request's number, so that no trap waits for the
    // server when it is made.
    if (trap->display_ == display && event->serial >= trap->first_) {
      if (trap->errorCode_ == 0) trap->errorCode_ = event->error_code;
      return 0;
    }
  }
  if (const XErrorHandler next = previous.load()) return next(display, event);
  return 0;
}

}  // namespace tessline::platform::desktop
