/*
 * Hands each X error to the innermost trap of the current thread on the same connection. A single
 * process-wide handler, installed by the first trap, walks the thread's chain of traps, so they
 * must end in reverse order of creation.
 */
#include "platform/linux/X11ErrorTrap.h"

#include <atomic>
#include <mutex>

namespace tessline::platform::desktop {

namespace {

thread_local X11ErrorTrap* innermost = nullptr;
std::atomic<XErrorHandler> previous{nullptr};
std::once_flag installed;

}  // namespace

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display), outer_(innermost) {
  std::call_once(installed, [] { previous = XSetErrorHandler(&X11ErrorTrap::handle); });
  // Errors of requests made before the trap belong to whoever made them.
  XSync(display_, False);
  innermost = this;
}

X11ErrorTrap::~X11ErrorTrap() {
  // Late errors must arrive while this trap is still linked.
  XSync(display_, False);
  innermost = outer_;
}

bool X11ErrorTrap::failed() {
  XSync(display_, False);
  return errorCode_ != 0;
}

int X11ErrorTrap::handle(Display* display, XErrorEvent* event) {
  for (X11ErrorTrap* trap = innermost; trap; trap = trap->outer_) {
    if (trap->display_ == display) {
      // The first error is kept; later ones are swallowed.
      if (trap->errorCode_ == 0) trap->errorCode_ = event->error_code;
      return 0;
    }
  }
  if (const XErrorHandler next = previous.load()) return next(display, event);
  return 0;
}

}  // namespace tessline::platform::desktop
