/*
 * Opens and closes the Xlib connection: destruction and move assignment both close through
 * reset(), which empties display_ before XCloseDisplay, so calling it again does nothing.
 */
#include "platform/linux/X11Connection.h"

#include <X11/Xlib.h>

namespace tessline::platform::desktop {

X11Connection X11Connection::open(const std::string& name) {
  return X11Connection(XOpenDisplay(name.empty() ? nullptr : name.c_str()));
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
  if (display_) XCloseDisplay(release());
}

}  // namespace tessline::platform::desktop
