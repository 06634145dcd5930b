#pragma once

#include <memory>

#include "platform/Geometry.h"

namespace tessline::platform {

// The laser dot's window: a small floating panel above everything (also above full-screen
// windows and the screen saver level), on every workspace, that never takes focus or input and
// draws control::LaserMark. Main loop only. The panel is hidden when made and when destroyed.
class LaserPanel {
 public:
  virtual ~LaserPanel() = default;

  // Places the panel at `frame` (the screens list's space: origin at the bottom-left of the main
  // screen, y up; points) and, when hidden, brings it to the front without activating us.
  virtual void show(Rect frame) = 0;
  // Takes the panel off the screen; it may be shown again.
  virtual void hide() = 0;
  virtual bool isVisible() const = 0;
};

// The host's own floating windows. Main loop only; what they make must not outlive the Panels.
// The privacy curtain's windows join this interface with the curtain.
class Panels {
 public:
  virtual ~Panels() = default;

  virtual std::unique_ptr<LaserPanel> makeLaserPanel() = 0;
};

}  // namespace tessline::platform
