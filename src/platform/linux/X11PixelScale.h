#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/linux/X11Connection.h"

namespace tessline::platform::desktop {

// The desktop's points-to-pixels scale on one X screen: the one source the Linux backends take it
// from (input, pointer, displays, capture, the laser panel), so that they all count points alike.
//
// X has one desktop-wide scale. It is GDK_SCALE when that is a whole number from 1 to 8 (what GTK
// programs of this session use), else Xft.dpi ÷ 96 rounded to a whole number (at least 1) from the
// screen's resource database, else 1.
//
// Followed on change: Xft.dpi lives in the root window's RESOURCE_MANAGER property, which this
// watches on a connection of its own, so `current()` reads the database again only after it
// changed. GDK_SCALE is this process's environment, looked at on every call.
//
// Main loop only. Shared by the backends that use it; it lives as long as the last of them.
class X11PixelScale {
 public:
  // `displayName` as for XOpenDisplay; empty: $DISPLAY. Nothing when the display cannot be opened.
  static std::shared_ptr<X11PixelScale> open(const std::string& displayName = {});

  // Pixels per point now.
  double current() const;

  // The same rule read afresh on any connection (a worker thread has its own).
  static double read(Display* display);

 private:
  explicit X11PixelScale(X11Connection display) : display_(std::move(display)) {}

  X11Connection display_;
  mutable std::optional<double> resourceScale_;  // from Xft.dpi, until RESOURCE_MANAGER changes
};

}  // namespace tessline::platform::desktop
