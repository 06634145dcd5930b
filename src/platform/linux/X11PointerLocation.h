#pragma once

#include <memory>
#include <string>

#include "platform/PointerLocation.h"
#include "platform/Result.h"

namespace tessline::platform::desktop {

// The pointer's position on the root window of one X display, on its own connection, in global
// display points as X11Displays counts them (X11GlobalSpace; `scale` pixels per point, the same as
// XTestInput's). None while the pointer is on another screen of the display. Main loop only.
class X11PointerLocation final : public PointerLocation {
 public:
  // `displayName` as for XOpenDisplay; empty: $DISPLAY.
  static Result<std::unique_ptr<X11PointerLocation>> open(const std::string& displayName = {}, double scale = 1);
  ~X11PointerLocation() override;
  X11PointerLocation(const X11PointerLocation&) = delete;
  X11PointerLocation& operator=(const X11PointerLocation&) = delete;

  std::optional<Point> current() const override;

 private:
  struct Connection;
  explicit X11PointerLocation(std::unique_ptr<Connection> connection);

  std::unique_ptr<Connection> connection_;
};

}  // namespace tessline::platform::desktop
