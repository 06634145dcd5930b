#include "platform/linux/X11FrontmostWatch.h"

// Qt before X11: Xlib's macros (Bool, Status, None) break Qt's headers.
#include <QCoreApplication>
#include <QSocketNotifier>

#include <X11/Xlib.h>

#include "platform/linux/X11ErrorTrap.h"

namespace tessline::platform::desktop {

X11FrontmostWatch::X11FrontmostWatch(Display* display) : display_(display) {
  if (!QCoreApplication::instance()) return;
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
  readable_ = std::make_unique<QSocketNotifier>(ConnectionNumber(display_), QSocketNotifier::Read);
  QObject::connect(readable_.get(), &QSocketNotifier::activated, readable_.get(), [this] {
    XEventsQueued(display_, QueuedAfterReading);
    take(0);
  });
  events_ = true;
}

X11FrontmostWatch::~X11FrontmostWatch() = default;

bool X11FrontmostWatch::changed() {
  if (!events_) return true;
  take(0);
  return changed_;
}

void X11FrontmostWatch::kept(XWindow window, XWindow check) {
  if (!events_) return;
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
  take(LastKnownRequestProcessed(display_));
}

void X11FrontmostWatch::select(XWindow window, long mask) {
  X11ErrorTrap trap(display_);  // a window that is gone already changes nothing
  XSelectInput(display_, window, mask);
}

void X11FrontmostWatch::take(unsigned long countFrom) {
  const Window root = DefaultRootWindow(display_);
  while (XEventsQueued(display_, QueuedAlready) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.xany.serial < countFrom) {
      if (event.type == CreateNotify && event.xcreatewindow.parent == root)
        select(event.xcreatewindow.window, FocusChangeMask);
      continue;
    }
    switch (event.type) {
      case PropertyNotify: {
        const Atom atom = event.xproperty.atom;
        if (event.xproperty.window == root ? atom == activeAtom_ || atom == checkAtom_ : atom == pidAtom_)
          changed_ = true;
        break;
      }
      case CreateNotify:
        if (event.xcreatewindow.parent == root) select(event.xcreatewindow.window, FocusChangeMask);
        changed_ = true;
        break;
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
}

}  // namespace tessline::platform::desktop
