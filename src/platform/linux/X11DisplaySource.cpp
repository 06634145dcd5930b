#include "platform/linux/X11DisplaySource.h"

#include <X11/extensions/Xrandr.h>

#include <algorithm>

#include "platform/linux/X11Displays.h"
#include "platform/linux/X11ShmFrame.h"

namespace tessline::platform::desktop {

X11DisplaySource::~X11DisplaySource() {
  if (damage_ != None) XDamageDestroy(context_.display, damage_);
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
    randrEvent_ = -1;
  }
  // A monitor set or deleted by hand (xrandr --setmonitor) is told only by the root's own
  // ConfigureNotify; the selection keeps whatever else this connection wants of the root.
  XWindowAttributes rootAttributes{};
  XGetWindowAttributes(display, context_.root, &rootAttributes);
  XSelectInput(display, context_.root, rootAttributes.your_event_mask | X11Displays::rootEventMask);
  region_ = readRegion().value_or(PixelRect{});
  const int screen = DefaultScreen(display);
  visual_ = DefaultVisual(display, screen);
  depth_ = DefaultDepth(display, screen);
  if (region_.width <= 0 || region_.height <= 0) return Error{"The display is not attached."};
  // Each event names the area it adds, so that the picture's rows are known without asking;
  // while the damage is not subtracted, drawing where it already lies sends nothing.
  damage_ = XDamageCreate(display, context_.root, XDamageReportDeltaRectangles);
  return std::nullopt;
}

void X11DisplaySource::handle(const XEvent& event) {
  if (event.type == context_.damageEvent + XDamageNotify) {
    const auto& notify = reinterpret_cast<const XDamageNotifyEvent&>(event);
    if (notify.damage == damage_) {
      damaged_ = true;
      noteDamage(notify.area.x, notify.area.y, notify.area.width, notify.area.height);
    }
    return;
  }
  XEvent copy = event;
  if (!X11Displays::monitorsChanged(copy, randrEvent_)) return;
  const auto found = readRegion();
  if (!found) {
    context_.end("The display was disconnected.");
  } else if (!(*found == region_)) {
    region_ = *found;
    markDirty();
  }
}

void X11DisplaySource::noteDamage(int x, int y, int width, int height) {
  if (region_.addOverlap(changed_, x, y, width, height)) dirty_ = true;
}

void X11DisplaySource::poll(Clock::time_point) {
  // Its areas came with the events: emptying it needs no reply, and the next drawing anywhere
  // is reported again.
  if (damaged_) XDamageSubtract(context_.display, damage_, None, None);
  damaged_ = false;
}

bool X11DisplaySource::grab(X11ShmFrame& frame, ChangedRows& rows) {
  return frame.readChanged(context_.root, region_.x, region_.y, rows);
}

}  // namespace tessline::platform::desktop
