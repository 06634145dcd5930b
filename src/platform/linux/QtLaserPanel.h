#pragma once

#include <memory>
#include <vector>

#include <QRect>
#include <QSizeF>

#include "platform/Panels.h"

class QPainter;
class QWindow;

namespace tessline::platform::desktop {

class X11PixelScale;

// The laser dot as a Qt window: frameless, above other windows on every workspace
// (override-redirect on X11), transparent where the dot is not, passing every pointer event
// through to what lies beneath, never taking focus. It paints the drawing it was made with over
// the frame it is shown at.
// Points are the desktop's, as the input and the pointer count them (X11PixelScale): Qt's own
// ratio of pixels to its units is another matter, and may not even be whole.
// Main loop only, after the QGuiApplication exists; destroying it takes the window away.
class QtLaserPanel final : public LaserPanel {
 public:
  // A screen as Qt shows it: its area in root pixels and Qt's pixels per unit there.
  struct QtScreen {
    QRect pixels;
    double ratio = 1;
  };

  // `scale` is the screen's scale source; without one it opens its own.
  explicit QtLaserPanel(PanelDrawing drawing, std::shared_ptr<const X11PixelScale> scale = nullptr);
  ~QtLaserPanel() override;
  QtLaserPanel(const QtLaserPanel&) = delete;
  QtLaserPanel& operator=(const QtLaserPanel&) = delete;

  void show(Rect frame) override;
  void hide() override;
  bool isVisible() const override;

  // The window itself, for tests.
  QWindow* window() const;

  // `frame` from the screens list's space (points, origin at the bottom-left of the main screen,
  // y up) to Qt's global coordinates (top-left origin, y down): root pixels at `scale` pixels per
  // point from the main screen, `screens.front()`, then Qt's units of the screen that holds the
  // frame's centre (the main one when none does). Nothing without screens.
  static QRect toQtGeometry(Rect frame, double scale, const std::vector<QtScreen>& screens);
  // The application's screens now, the primary first.
  static std::vector<QtScreen> qtScreens();

 private:
  class Window;
  std::unique_ptr<Window> window_;
  std::shared_ptr<const X11PixelScale> scale_;
};

// Paints `drawing` over a view of `size` (origin at the painter's 0, 0), scaled from its own size.
void paintPanelDrawing(QPainter& painter, const PanelDrawing& drawing, QSizeF size);

}  // namespace tessline::platform::desktop
