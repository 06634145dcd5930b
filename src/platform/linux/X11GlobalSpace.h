#pragma once

#include <utility>

#include "platform/Geometry.h"

typedef struct _XDisplay Display;  // as Xlib declares it, without Xlib's macros

namespace tessline::platform::desktop {

// Global display coordinates on an X screen, as X11Displays reports them: points measured from
// the main monitor's top-left corner (the primary RandR monitor, else the first), so that
// root pixel = origin + point × scale.
struct X11GlobalSpace {
  double originX = 0, originY = 0;  // root pixels
  double scale = 1;                 // pixels per point

  // The main monitor's corner read fresh from the server, with the declared `scale`.
  static X11GlobalSpace read(Display* display, double scale);

  // The root pixel a point falls in (rounded down; clamped far outside any screen).
  std::pair<int, int> toRoot(Point point) const;
  Point fromRoot(int x, int y) const;
  // A rectangle of root pixels (what AT-SPI calls screen coordinates) in points.
  Rect fromRoot(int x, int y, int width, int height) const;
};

}  // namespace tessline::platform::desktop
