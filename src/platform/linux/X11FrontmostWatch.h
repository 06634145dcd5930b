#pragma once

#include "platform/linux/X11EventFeed.h"

namespace tessline::platform::desktop {

// Says when what decides the frontmost application may have changed, from the events of the
// workspace's connection, so that the workspace reads it again only then: the root's
// _NET_ACTIVE_WINDOW and _NET_SUPPORTING_WM_CHECK, the check window's end, the input focus
// entering or leaving the root or any top-level (each new top-level is watched from its
// creation), windows reparented or destroyed, and the _NET_WM_PID of the window last answered.
// A change is seen once its event has arrived (the loop reads the connection when it is readable).
//
// Main loop only, on the workspace's connection, which outlives it. Without a Qt application
// (nothing would read the connection) every question counts as changed. What it selects goes
// with the connection.
class X11FrontmostWatch final {
 public:
  using XWindow = unsigned long;  // Xlib's Window

  explicit X11FrontmostWatch(Display* display);
  ~X11FrontmostWatch();
  X11FrontmostWatch(const X11FrontmostWatch&) = delete;
  X11FrontmostWatch& operator=(const X11FrontmostWatch&) = delete;

  // Takes in the events already read from the connection (no system call); true when an answer
  // kept since the last `kept` may no longer hold, and always before the first `kept`.
  bool changed();
  // The answer was read afresh just now: from here on, only events count. `window`: the one it
  // was read from (0: none), whose _NET_WM_PID is watched; `check`: the window manager's check
  // window (0: none), whose end is watched.
  void kept(XWindow window, XWindow check);

 private:
  void take(_XEvent& event, bool news);
  void select(XWindow window, long mask);

  Display* display_;
  bool changed_ = true;
  XWindow watched_ = 0, check_ = 0;
  unsigned long activeAtom_ = 0, checkAtom_ = 0, pidAtom_ = 0;
  X11EventFeed feed_;
};

}  // namespace tessline::platform::desktop
