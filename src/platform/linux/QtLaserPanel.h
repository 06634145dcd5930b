#pragma once

#include <memory>

#include <QRect>
#include <QSizeF>

#include "platform/Panels.h"

class QPainter;
class QWindow;

namespace tessline::platform::desktop {

// The laser dot as a Qt window: 24 × 24 points, frameless, above other windows on every
// workspace (override-redirect on X11), transparent where the dot is not, passing every pointer
// event through to what lies beneath, never taking focus. It paints control::LaserMark's steps.
// Main loop only, after the QGuiApplication exists; destroying it takes the window away.
class QtLaserPanel final : public LaserPanel {
 public:
  QtLaserPanel();
  ~QtLaserPanel() override;
  QtLaserPanel(const QtLaserPanel&) = delete;
  QtLaserPanel& operator=(const QtLaserPanel&) = delete;

  void show(Rect frame) override;
  void hide() override;
  bool isVisible() const override;

  // The window itself, for tests.
  QWindow* window() const;

  // `frame` from the screens list's space (origin at the bottom-left of the main screen, y up)
  // to Qt's global coordinates (top-left origin, y down), given the primary screen's geometry.
  static QRect toQtGeometry(Rect frame, QRect primaryScreen);

 private:
  class Window;
  std::unique_ptr<Window> window_;
};

// Paints the laser dot over a view of `size` (origin at the painter's 0, 0).
void paintLaserMark(QPainter& painter, QSizeF size);

}  // namespace tessline::platform::desktop
