#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Geometry.h"

namespace tessline::platform {

// The displays attached now. Main loop only; every answer is read fresh from the system.
class Displays {
 public:
  struct Mode {
    double width = 0, height = 0;  // points
    int pixelWidth = 0, pixelHeight = 0;
    bool operator==(const Mode&) const = default;
  };
  struct Screen {
    std::optional<DisplayID> displayID;  // none: the screen names no display
    Rect frame;                          // bottom-left origin, y up
    double backingScaleFactor = 1;
    bool operator==(const Screen&) const = default;
  };

  virtual ~Displays() = default;

  // In global display coordinates (points); none when the display is not attached.
  virtual std::optional<Rect> bounds(DisplayID display) const = 0;
  virtual std::optional<Mode> currentMode(DisplayID display) const = 0;
  virtual DisplayID mainDisplay() const = 0;
  // In the system's order; the first is the main screen.
  virtual std::vector<Screen> screens() const = 0;
  // The user-facing name ("Built-in Display", "DELL U2720Q", …); empty when unknown.
  virtual std::string name(DisplayID display) const = 0;
};

}  // namespace tessline::platform
