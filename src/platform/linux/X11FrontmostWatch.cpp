#include "platform/linux/X11FrontmostWatch.h"

#include <X11/Xlib.h>

#include "platform/linux/X11ErrorTrap.h"

namespace tessline::platform::desktop {

X11FrontmostWatch::X11FrontmostWatch(Display* display)
    : display_(display), feed_(display, [this](XEvent& event, bool news) { take(event, news); }) {
  if (!feed_.start()) return;
  activeAtom_ = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
  checkAtom_ = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
  pidAtom_ = XInternAtom(display_, "_NET_WM_PID", False);
  const Window root = DefaultRootWindow(display_);
  XSelectInput(display_, root, PropertyChangeMask | SubstructureNotifyMask | FocusChangeMask);
  // The top-levels there are now; later ones are watched from their CreateNotify.
  X11ErrorTrap trap(display_);
  Window rootReturn = None, parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display_, root, &rootReturn, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) XSelectInput(display_, children[i], FocusChangeMask);
    if (children) XFree(children);
  }
  XSync(display_, False);
}

X11FrontmostWatch::~X11FrontmostWatch() = default;

bool X11FrontmostWatch::changed() {
  if (!feed_.running()) return true;
  feed_.takeQueued();
  return changed_;
}

void X11FrontmostWatch::kept(XWindow window, XWindow check) {
  if (!feed_.running()) return;
  // Subscribed before the events are taken in, so that nothing falls between: a change after
  // the read comes as an event.
  if (window != watched_) {
    if (watched_) select(watched_, FocusChangeMask);
    if (window) select(window, FocusChangeMask | PropertyChangeMask);
    watched_ = window;
  }
  if (check != check_) {
    if (check) select(check, StructureNotifyMask);
    check_ = check;
  }
  // Events read along with the answers tell of what the answers already show, unless the
  // server made them after it answered the read's last request.
  changed_ = false;
  feed_.takeAfterRead();
}

void X11FrontmostWatch::select(XWindow window, long mask) {
  X11ErrorTrap trap(display_);  // a window that is gone already changes nothing
  XSelectInput(display_, window, mask);
}

void X11FrontmostWatch::take(XEvent& event, bool news) {
  const Window root = DefaultRootWindow(display_);
  // A new top-level is watched whether or not the read already saw it.
  if (event.type == CreateNotify && event.xcreatewindow.parent == root)
    select(event.xcreatewindow.window, FocusChangeMask);
  if (!news) return;
  switch (event.type) {
    case PropertyNotify: {
      const Atom atom = event.xproperty.atom;
      if (event.xproperty.window == root ? atom == activeAtom_ || atom == checkAtom_ : atom == pidAtom_)
        changed_ = true;
      break;
    }
    case CreateNotify:
    case FocusIn:
    case FocusOut:
    case DestroyNotify:
    case ReparentNotify:
      changed_ = true;
      break;
    default:
      break;
  }
}

}  // namespace tessline::platform::desktop
