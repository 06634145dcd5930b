#include "platform/linux/X11Connection.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/Xrender.h>
#include <X11/extensions/dpms.h>

#include <mutex>

namespace tessline::platform::desktop {

namespace {

// Each extension library keeps one process-wide list of the connections that used it, made at a
// connection's first call, with no lock of its own; XInput's is also freed when the last of those
// connections closes. Two threads (the main thread and a pixel thread) opening or closing
// connections at once could make a list twice or free it twice, and XCloseDisplay then crashed.
// So every connection is opened with its place in each list made, and closed, under one lock:
// after that a library only looks its connection up.
std::mutex& extensionLists() {
  static std::mutex lock;
  return lock;
}

void joinExtensionLists(Display* display) {
  int event = 0, error = 0, major = 0, minor = 0;
  XFixesQueryExtension(display, &event, &error);
  XDamageQueryExtension(display, &event, &error);
  XShmQueryExtension(display);
  XRRQueryExtension(display, &event, &error);
  XCompositeQueryExtension(display, &event, &error);
  XTestQueryExtension(display, &event, &error, &major, &minor);
  XRenderQueryExtension(display, &event, &error);
  XResQueryExtension(display, &event, &error);
  DPMSQueryExtension(display, &event, &error);
  int opcode = 0;
  if (XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) {
    major = 2;
    minor = 0;
    XIQueryVersion(display, &major, &minor);  // without XInput 2 on the server it asks nothing
  }
}

}  // namespace

X11Connection X11Connection::open(const std::string& name) {
  std::lock_guard hold(extensionLists());
  Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (display) joinExtensionLists(display);
  return X11Connection(display);
}

X11Connection::~X11Connection() { reset(); }

X11Connection& X11Connection::operator=(X11Connection&& other) noexcept {
  if (this != &other) {
    reset();
    display_ = other.release();
  }
  return *this;
}

void X11Connection::reset() {
  if (!display_) return;
  std::lock_guard hold(extensionLists());
  XCloseDisplay(release());
}

}  // namespace tessline::platform::desktop
