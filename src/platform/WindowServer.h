#pragma once

#include <optional>
#include <vector>

#include "platform/Geometry.h"
#include "platform/ShareableContent.h"

namespace tessline::platform {

// The window server's current record of one window. Main loop only; synchronous and short.
class WindowServer {
 public:
  struct WindowInfo {
    WindowID windowNumber = 0;
    ProcessID ownerProcessID = 0;
    bool onScreen = false;
    std::optional<Rect> bounds;  // points, global display coordinates; none when unreadable
    bool operator==(const WindowInfo&) const = default;
  };

  virtual ~WindowServer() = default;

  // The entries the window server gives for exactly this window, freshly read; empty when it
  // knows no such window. Callers use the first entry.
  virtual std::vector<WindowInfo> windowInfo(WindowID window) const = 0;
};

}  // namespace tessline::platform
