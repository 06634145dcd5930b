#pragma once

#include <memory>
#include <string>

#include "platform/PointerLocation.h"
#include "platform/Result.h"

namespace tessline::platform::desktop {

class X11PixelScale;

// The pointer's position on the root window of one X display, on its own connection, in global
// display points as X11Displays counts them (X11GlobalSpace, with the desktop's scale as
// X11PixelScale has it at each reading, the same as XTestInput's). None while the pointer is on
// another screen of the display. Main loop only.
//
// The answer is kept until an event says it may have changed (XInput 2 pointer motion, a RandR
// change, the root's RESOURCE_MANAGER), so that the pointer watch's pass every 32 ms costs no
// round trip while the pointer stands still. A move is seen once its event has come (the loop
// reads the connection); a warp over a window that takes motion itself makes no event the root
// hears, and shows with the next move.
class X11PointerLocation final : public PointerLocation {
 public:
  // `displayName` as for XOpenDisplay; empty: $DISPLAY. `scale` is the screen's scale source;
  // without one it opens its own.
  static Result<std::unique_ptr<X11PointerLocation>> open(const std::string& displayName = {},
                                                          std::shared_ptr<const X11PixelScale> scale = nullptr);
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
