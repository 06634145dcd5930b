#include "platform/linux/X11WindowInfoWatch.h"

// Qt before X11: Xlib's macros (Bool, Status, None) break Qt's headers.
#include <QCoreApplication>
#include <QSocketNotifier>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "platform/linux/X11Displays.h"
#include "platform/linux/X11ErrorTrap.h"

namespace tessline::platform::desktop {

X11WindowInfoWatch::X11WindowInfoWatch(Display* display) : display_(display) {
  if (!QCoreApplication::instance()) return;
  resourcesAtom_ = XInternAtom(display_, "RESOURCE_MANAGER", False);
  const Window root = DefaultRootWindow(display_);
  XSelectInput(display_, root, PropertyChangeMask | X11Displays::rootEventMask);
  int errorBase = 0;
  if (XRRQueryExtension(display_, &randrEvent_, &errorBase)) {
    XRRSelectInput(display_, root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  } else {
    randrEvent_ = -1;
  }
  readable_ = std::make_unique<QSocketNotifier>(ConnectionNumber(display_), QSocketNotifier::Read);
  QObject::connect(readable_.get(), &QSocketNotifier::activated, readable_.get(), [this] {
    XEventsQueued(display_, QueuedAfterReading);
    take(0);
  });
  events_ = true;
}

X11WindowInfoWatch::~X11WindowInfoWatch() = default;

bool X11WindowInfoWatch::changed(XWindow window) {
  if (!events_) return true;
  take(0);
  return changed_ || window != window_;
}

void X11WindowInfoWatch::kept(XWindow window) {
  if (!events_) return;
  // The window and every ancestor up to the root, selected again at each read: a reparented
  // window has new ancestors, and selecting twice changes nothing.
  {
    X11ErrorTrap trap(display_);  // a window gone meanwhile: its DestroyNotify is on its way
    const Window root = DefaultRootWindow(display_);
    XSelectInput(display_, window, StructureNotifyMask | PropertyChangeMask);
    for (Window current = window; current != root && current != None;) {
      Window rootReturn = None, parent = None;
      Window* children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(display_, current, &rootReturn, &parent, &children, &count)) break;
      if (children) XFree(children);
      if (parent != root && parent != None) XSelectInput(display_, parent, StructureNotifyMask);
      current = parent;
    }
  }
  window_ = window;
  changed_ = false;
  // Events read along with the answers tell of what the record already shows, unless the server
  // made them after it answered the read's last request.
  take(LastKnownRequestProcessed(display_));
}

void X11WindowInfoWatch::take(unsigned long countFrom) {
  const Window root = DefaultRootWindow(display_);
  while (XEventsQueued(display_, QueuedAlready) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.xany.serial < countFrom) continue;
    if (event.type == PropertyNotify && event.xproperty.window == root) {
      if (event.xproperty.atom == resourcesAtom_) changed_ = true;
      continue;
    }
    if (X11Displays::monitorsChanged(event, randrEvent_)) {
      changed_ = true;
      continue;
    }
    switch (event.type) {
      case PropertyNotify:
      case ConfigureNotify:
      case MapNotify:
      case UnmapNotify:
      case DestroyNotify:
      case ReparentNotify:
      case GravityNotify:
        changed_ = true;
        break;
      default:
        break;
    }
  }
}

}  // namespace tessline::platform::desktop
