#pragma once

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/ChangedRows.h"
#include "platform/Result.h"

namespace tessline::platform::desktop {

class X11ShmFrame;

// A rectangle of pixels in root-window coordinates.
struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const PixelRect&) const = default;
  bool intersects(int ox, int oy, int ow, int oh) const {
    return ox < x + width && x < ox + ow && oy < y + height && y < oy + oh;
  }
  // Adds the part of the rectangle (ox, oy, ow, oh), in the same coordinates as this one, that
  // lies on it to `rows`, as rows and columns counted from this one's corner. False: none does.
  bool addOverlap(ChangedRows& rows, int ox, int oy, int ow, int oh) const {
    if (!intersects(ox, oy, ow, oh)) return false;
    rows.add(std::max(0, oy - y), std::min(height, oy + oh - y), std::max(0, ox - x), std::min(width, ox + ow - x));
    return true;
  }
};

// What every source of one capture shares: the pixel thread's connection and the extension
// event numbers it answers to. `end` ends the stream by itself (once; later calls do nothing).
struct X11CaptureContext {
  Display* display = nullptr;
  Window root = None;
  int damageEvent = 0;
  int fixesEvent = 0;
  std::function<void(std::string description)> end;
};

// One kind of picture a capture reads: a display, a window, or a wrapper that adds to one.
// Everything runs on the capture's pixel thread, on the context's connection, in this order:
// `setUp` once; then, round after round, `handle` for every event read, `poll` (while no
// picture is wanted, or once one may be taken), and `grab` when the capture takes a picture.
// The source outlives nothing of the context.
class X11CaptureSource {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~X11CaptureSource() = default;

  // Subscribes to what the source needs; an error ends the start.
  virtual std::optional<Error> setUp() = 0;
  // Every event the connection delivers, including those meant for other parts.
  virtual void handle(const XEvent& event) = 0;
  // After the round's events: collects what changed (damage, the pointer).
  virtual void poll(Clock::time_point now) = 0;

  // A new picture is wanted, not before `notBefore()`; `clean` after it was taken.
  virtual bool dirty() const = 0;
  // The rows of `region()` that changed since `clean`: every row after `markDirty`, and
  // whenever the source cannot tell which.
  virtual ChangedRows changedRows() const { return ChangedRows::every(); }
  virtual void markDirty() = 0;
  virtual void clean() = 0;
  virtual std::optional<Clock::time_point> notBefore() const { return std::nullopt; }
  // When the source wants another `poll` even though nothing happened (none: not needed).
  virtual std::optional<Clock::time_point> wakeAt(Clock::time_point /*now*/) const { return std::nullopt; }

  // What is captured now, in root coordinates (a window: where it is and its size).
  virtual PixelRect region() const = 0;
  // The pixel format of the pictures.
  virtual Visual* visual() const = 0;
  virtual int depth() const = 0;
  // Reads the current picture into `frame`, which has `region()`'s size and holds the last
  // picture read into it. `rows` names the rows that must be read afresh (a source may read only
  // those, the others still being right); on return it names every row that now differs from the
  // last picture (a cursor compositor adds where it drew). False: no picture now.
  virtual bool grab(X11ShmFrame& frame, ChangedRows& rows) = 0;
  // Why the stream ends when no image of `region()`'s size can be had.
  virtual const char* unreadable() const = 0;
};

}  // namespace tessline::platform::desktop
