/*
 * Works out how many pixels a point has, from the environment first and the X resource database
 * second. `current` keeps the database's answer and drops it when a property event says the
 * database changed; `read` has no such memory and asks afresh. Both go through the same two
 * helpers, so they follow one rule.
 */
#include "platform/linux/X11PixelScale.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tessline::platform::desktop {
namespace {

std::optional<double> gdkScale() {
  const char* gdk = std::getenv("GDK_SCALE");
  if (!gdk) return std::nullopt;
  char* end = nullptr;
  const long value = std::strtol(gdk, &end, 10);
  // The whole string must be a number: "1.5" stops at the dot and "2x" at the letter, so both
  // count as not set.
  if (end == gdk || *end != '\0' || value < 1 || value > 8) return std::nullopt;
  return static_cast<double>(value);
}

std::optional<double> resourceDpi(Display* display) {
  // Read the property itself: Xlib's copy is only taken when the connection opens.
  const Atom resources = XInternAtom(display, "RESOURCE_MANAGER", True);
  // The lookup does not create the atom, so None means that nobody has named such a property yet.
  if (resources == None) return std::nullopt;
  unsigned char* data = nullptr;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  if (XGetWindowProperty(display, DefaultRootWindow(display), resources, 0, 1 << 20, False, XA_STRING, &type,
                         &format, &items, &after, &data) != Success ||
      !data) {
    return std::nullopt;
  }
  std::optional<double> dpi;
  XrmInitialize();
  if (XrmDatabase database = XrmGetStringDatabase(reinterpret_cast<char*>(data))) {
    char* kind = nullptr;
    XrmValue value{};
    if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &kind, &value) && value.addr) {
      char* end = nullptr;
      // The value's text belongs to the database, so it is parsed before the database is
      // destroyed.
      const double parsed = std::strtod(value.addr, &end);
      if (end != value.addr && parsed > 0) dpi = parsed;
    }
    XrmDestroyDatabase(database);
  }
  XFree(data);
  return dpi;
}

double resourceScale(Display* display) {
  // 144 dpi gives 1.5 and rounds to 2; 120 gives 1.25 and rounds to 1; 40 rounds to 0 and is
  // raised to 1.
  if (const auto dpi = resourceDpi(display)) return std::clamp(std::round(*dpi / 96.0), 1.0, 8.0);
  return 1;
}

}  // namespace

std::shared_ptr<X11PixelScale> X11PixelScale::open(const std::string& displayName) {
  X11Connection display = X11Connection::open(displayName);
  if (!display) return nullptr;
  // Selected before the first reading: no change after it goes unseen.
  XSelectInput(display, DefaultRootWindow(display.get()), PropertyChangeMask);
  return std::shared_ptr<X11PixelScale>(new X11PixelScale(std::move(display)));
}

double X11PixelScale::current() const {
  const Atom resources = XInternAtom(display_, "RESOURCE_MANAGER", False);
  // A round trip first: every change the server made before this call has then reached us.
  XSync(display_, False);
  // Empties the whole queue, dropping unrelated events. Several changes in a row cost one new
  // reading.
  while (XPending(display_)) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == PropertyNotify && event.xproperty.atom == resources) resourceScale_.reset();
  }
  if (const auto gdk = gdkScale()) return *gdk;
  if (!resourceScale_) resourceScale_ = resourceScale(display_);
  return *resourceScale_;
}

double X11PixelScale::read(Display* display) {
  if (const auto gdk = gdkScale()) return *gdk;
  return resourceScale(display);
}

}  // namespace tessline::platform::desktop
