#pragma once

#include <memory>
#include <string_view>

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

// One window of the privacy curtain, on the screen from the moment it is made until it is
// destroyed: opaque black, covering its frame, above ordinary windows yet below the panel that
// holds the host's own menu, passing every click and pointer movement through to the windows
// beneath, never taking focus, with its notice centred in light grey.
class CurtainWindow {
 public:
  virtual ~CurtainWindow() = default;
};

// The host's own floating windows. Main loop only; what they make must not outlive the Panels.
class Panels {
 public:
  virtual ~Panels() = default;

  virtual std::unique_ptr<LaserPanel> makeLaserPanel() = 0;
  // A curtain window over `frame` (one screen's whole frame, in the screens list's space) showing
  // `notice`, whose line breaks are kept.
  virtual std::unique_ptr<CurtainWindow> makeCurtainWindow(Rect frame, std::string_view notice) = 0;
};

}  // namespace tessline::platform
