#include "platform/linux/X11Accessibility.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace tessline::platform::desktop {

namespace {

bool displayOffersXTest(const std::string& displayName) {
  Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
  if (!display) return false;
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  const bool present = XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor);
  XCloseDisplay(display);
  return present;
}

}  // namespace

X11Accessibility::X11Accessibility(const std::string& displayName)
    : trusted_(displayOffersXTest(displayName)) {}

}  // namespace tessline::platform::desktop
