/*
 * Opens the display, asks its server for XTest and keeps the answer as the one flag the class
 * reports.
 */
#include "platform/linux/X11Accessibility.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "platform/linux/X11Connection.h"

namespace tessline::platform::desktop {

namespace {

bool displayOffersXTest(const std::string& displayName) {
  const X11Connection display = X11Connection::open(displayName);
  if (!display) return false;
  // XTestQueryExtension wants somewhere to write all four; only its return value counts here.
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  return XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor);
}

}  // namespace

X11Accessibility::X11Accessibility(const std::string& displayName)
    : trusted_(displayOffersXTest(displayName)) {}

}  // namespace tessline::platform::desktop
