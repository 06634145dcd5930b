/*
 * Converts between root-window pixels and points, given an origin and a scale. `read` takes the
 * origin from the monitor list; the conversions then work from the stored numbers alone, without
 * asking the server.
 */
#include "platform/linux/X11GlobalSpace.h"

#include <algorithm>
#include <cmath>

#include "platform/linux/X11Displays.h"

namespace tessline::platform::desktop {

X11GlobalSpace X11GlobalSpace::read(Display* display, double scale) {
  const auto monitors = X11Displays::readMonitors(display);
  X11GlobalSpace space;
  // `fromRoot` divides by the scale, so zero, a negative number or NaN becomes 1 here.
  space.scale = scale > 0 ? scale : 1;
  if (monitors.empty()) return space;
  const auto main = std::find_if(monitors.begin(), monitors.end(), [](const auto& m) { return m.primary; });
  const auto& monitor = main != monitors.end() ? *main : monitors.front();
  space.originX = monitor.x;
  space.originY = monitor.y;
  return space;
}

std::pair<int, int> X11GlobalSpace::toRoot(Point point) const {
  const auto pixel = [&](double origin, double value) {
    // Clamped before the cast, since converting an out-of-range double to int is undefined.
    return static_cast<int>(std::floor(std::clamp(origin + value * scale, -1e6, 1e6)));
  };
  return {pixel(originX, point.x), pixel(originY, point.y)};
}

Point X11GlobalSpace::fromRoot(int x, int y) const { return {(x - originX) / scale, (y - originY) / scale}; }

Rect X11GlobalSpace::fromRoot(int x, int y, int width, int height) const {
  const Point corner = fromRoot(x, y);
  return {corner.x, corner.y, width / scale, height / scale};
}

}  // namespace tessline::platform::desktop
