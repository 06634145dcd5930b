#include "platform/linux/X11DisplaySource.h"

#include <X11/extensions/Xrandr.h>

#include "platform/linux/X11Displays.h"
#include "platform/linux/X11ShmFrame.h"

namespace tessline::platform::desktop {

X11DisplaySource::~X11DisplaySource() {
  if (damage_ != None) XDamageDestroy(context_.display, damage_);
  if (damageParts_ != None) XFixesDestroyRegion(context_.display, damageParts_);
}

std::optional<PixelRect> X11DisplaySource::readRegion() const {
  for (const auto& monitor : X11Displays::readMonitors(context_.display)) {
    if (monitor.id == display_) return PixelRect{monitor.x, monitor.y, monitor.width, monitor.height};
  }
  return std::nullopt;
}

std::optional<Error> X11DisplaySource::setUp() {
  Display* display = context_.display;
  int errorBase = 0;
  if (XRRQueryExtension(display, &randrEvent_, &errorBase)) {
    XRRSelectInput(display, context_.root,
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  } else {
    randrEvent_ = 0;
  }
  region_ = readRegion().value_or(PixelRect{});
  const int screen = DefaultScreen(display);
  visual_ = DefaultVisual(display, screen);
  depth_ = DefaultDepth(display, screen);
  if (region_.width <= 0 || region_.height <= 0) return Error{"The display is not attached."};
  damage_ = XDamageCreate(display, context_.root, XDamageReportNonEmpty);
  damageParts_ = XFixesCreateRegion(display, nullptr, 0);
  return std::nullopt;
}

void X11DisplaySource::handle(const XEvent& event) {
  if (event.type == context_.damageEvent + XDamageNotify) {
    damaged_ = true;
    return;
  }
  if (!randrEvent_ || (event.type != randrEvent_ + RRScreenChangeNotify && event.type != randrEvent_ + RRNotify)) {
    return;
  }
  XEvent copy = event;
  XRRUpdateConfiguration(&copy);
  const auto found = readRegion();
  if (!found) {
    context_.end("The display was disconnected.");
  } else if (!(*found == region_)) {
    region_ = *found;
    dirty_ = true;
  }
}

bool X11DisplaySource::takeDamage() {
  if (!damaged_) return false;
  damaged_ = false;
  XDamageSubtract(context_.display, damage_, None, damageParts_);
  int count = 0;
  XRectangle* rects = XFixesFetchRegion(context_.display, damageParts_, &count);
  bool inside = false;
  for (int i = 0; i < count; ++i) {
    if (region_.intersects(rects[i].x, rects[i].y, rects[i].width, rects[i].height)) inside = true;
  }
  if (rects) XFree(rects);
  return inside;
}

void X11DisplaySource::poll(Clock::time_point) {
  if (takeDamage()) dirty_ = true;
}

bool X11DisplaySource::grab(X11ShmFrame& frame) { return frame.read(context_.root, region_.x, region_.y); }

}  // namespace tessline::platform::desktop
