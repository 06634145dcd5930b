#pragma once

#include <algorithm>
#include <cstdint>

namespace tessline {

// Points unless a name says pixels. Global display coordinates have their origin at the top-left
// of the main display with y growing downward; screen frames (Screen::frame) have it at the
// bottom-left with y growing upward, as the screens list reports them.
struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;

  double minX() const { return x; }
  double minY() const { return y; }
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  Size size() const { return {width, height}; }
  bool isEmpty() const { return !(width > 0) || !(height > 0); }
  // The overlap with `other`; an empty rectangle when they do not meet.
  Rect intersection(const Rect& other) const {
    const double left = std::max(minX(), other.minX()), right = std::min(maxX(), other.maxX());
    const double top = std::max(minY(), other.minY()), bottom = std::min(maxY(), other.maxY());
    if (!(right > left) || !(bottom > top)) return {};
    return {left, top, right - left, bottom - top};
  }
  bool intersects(const Rect& other) const { return !intersection(other).isEmpty(); }
};

using DisplayID = std::uint32_t;
using WindowID = std::uint32_t;

}  // namespace tessline
