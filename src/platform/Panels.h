#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "platform/Geometry.h"

namespace tessline::platform {

// What a panel paints, as steps so that every backend paints exactly the same thing: in order,
// later over earlier, in the coordinates of a view of `size` (origin at 0, 0), which the panel
// scales to the size it has on the screen.
struct PanelDrawing {
  struct Colour {  // sRGB components in [0, 1]
    double red = 0, green = 0, blue = 0, alpha = 1;
    bool operator==(const Colour&) const = default;
  };
  struct Step {
    enum class Kind { stroke, fill };
    Kind kind = Kind::fill;
    Rect circle;  // the circle's bounding square
    Colour colour;
    double lineWidth = 0;  // strokes only; centred on the circle's outline
    bool operator==(const Step&) const = default;
  };

  Size size;
  std::vector<Step> steps;
  bool operator==(const PanelDrawing&) const = default;
};

// The laser dot's window: a small floating panel above everything (also above full-screen
// windows and the screen saver level), on every workspace, that never takes focus or input and
// paints the drawing it was made with. Main loop only. The panel is hidden when made and when
// destroyed.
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

  virtual std::unique_ptr<LaserPanel> makeLaserPanel(PanelDrawing drawing) = 0;
  // A curtain window over `frame` (one screen's whole frame, in the screens list's space) showing
  // `notice`, whose line breaks are kept.
  virtual std::unique_ptr<CurtainWindow> makeCurtainWindow(Rect frame, std::string_view notice) = 0;
};

}  // namespace tessline::platform
