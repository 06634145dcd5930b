#include "platform/linux/X11WindowInfoWatch.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "platform/linux/X11Displays.h"
#include "platform/linux/X11ErrorTrap.h"

namespace tessline::platform::desktop {

X11WindowInfoWatch::X11WindowInfoWatch(Display* display)
    : display_(display), feed_(display, [this](XEvent& event, bool news) { take(event, news); }) {
  if (!feed_.start()) return;
  resourcesAtom_ = XInternAtom(display_, "RESOURCE_MANAGER", False);
  const Window root = DefaultRootWindow(display_);
  XSelectInput(display_, root, PropertyChangeMask | X11Displays::rootEventMask);
  int errorBase = 0;
  if (XRRQueryExtension(display_, &randrEvent_, &errorBase)) {
    XRRSelectInput(display_, root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  } else {
    randrEvent_ = -1;
  }
}

X11WindowInfoWatch::~X11WindowInfoWatch() = default;

bool X11WindowInfoWatch::changed(XWindow window) {
  if (!feed_.running()) return true;
  feed_.takeQueued();
  return changed_ || window != window_;
}

void X11WindowInfoWatch::kept(XWindow window) {
  if (!feed_.running()) return;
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
  feed_.takeAfterRead();
}

void X11WindowInfoWatch::take(XEvent& event, bool news) {
  if (!news) return;
  if (event.type == PropertyNotify && event.xproperty.window == DefaultRootWindow(display_)) {
    if (event.xproperty.atom == resourcesAtom_) changed_ = true;
    return;
  }
  if (X11Displays::monitorsChanged(event, randrEvent_)) {
    changed_ = true;
    return;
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

}  // namespace tessline::platform::desktop
