#pragma once

#include <X11/Xlib.h>

namespace tessline::platform::desktop {

// Catches the X protocol errors of the requests made while it lives, on this thread and this
// connection, instead of letting Xlib's default handler end the process. Errors of other
// connections, of requests made before it, or outside any trap, go to the trap around it or to
// the handler that was installed before ours. Making one costs no round trip.
//
// Usage: X11ErrorTrap trap(display); XSomething(display, …); if (trap.failed()) …
// `failed()` syncs with the server first, so every request made so far has been answered (no
// round trip when the last request's reply already says so).
class X11ErrorTrap {
 public:
  explicit X11ErrorTrap(Display* display);
  ~X11ErrorTrap();
  X11ErrorTrap(const X11ErrorTrap&) = delete;
  X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

  bool failed();
  int errorCode() const { return errorCode_; }

 private:
  static int handle(Display* display, XErrorEvent* event);

  Display* display_;
  X11ErrorTrap* outer_;  // traps nest per thread
  unsigned long first_;  // the number of the first request it answers for
  int errorCode_ = 0;
};

}  // namespace tessline::platform::desktop
