#pragma once

#include "platform/linux/X11EventFeed.h"

namespace tessline::platform::desktop {

// Says when the record of one window (X11Windows::read: where it is, its size, whether it shows,
// its properties, the monitors and the desktop's scale it is measured against) may have
// changed, from the events of the connection it is read on, so that it is read again only then:
// the window's own structure and property changes, those of its ancestors' structure (a window
// manager's frame moving or unmapping), the root's RESOURCE_MANAGER (the scale), and RandR's screen,
// CRTC and output changes. A change is seen once its event has arrived (the loop
// reads the connection when it is readable).
//
// Main loop only, on a connection that outlives it and on which nothing else reads events.
// Without a Qt application (nothing would read the connection) every question counts as changed.
// What it selects goes with the connection.
class X11WindowInfoWatch final {
 public:
  using XWindow = unsigned long;  // Xlib's Window

  explicit X11WindowInfoWatch(Display* display);
  ~X11WindowInfoWatch();
  X11WindowInfoWatch(const X11WindowInfoWatch&) = delete;
  X11WindowInfoWatch& operator=(const X11WindowInfoWatch&) = delete;

  // Takes in the events already read (no system call); true when the record kept of `window`
  // since the last `kept` may no longer hold, and always for another window than that one.
  bool changed(XWindow window);
  // `window`'s record was read afresh just now (it must exist); from here on, only events count.
  void kept(XWindow window);

 private:
  void take(_XEvent& event, bool news);

  Display* display_;
  bool changed_ = true;
  XWindow window_ = 0;
  int randrEvent_ = -1;
  unsigned long resourcesAtom_ = 0;
  X11EventFeed feed_;
};

}  // namespace tessline::platform::desktop
