#pragma once

#include <memory>
#include <string_view>

#include <QFont>
#include <QString>

#include "platform/Geometry.h"
#include "platform/Panels.h"

class QWindow;

namespace tessline::platform::desktop {

// A privacy curtain window as a Qt window: frameless, opaque black, covering one screen's whole
// frame, input-transparent (an empty input shape: clicks reach the windows beneath) and never
// focused. On X11 it is a dock (_NET_WM_WINDOW_TYPE_DOCK), the layer window managers keep above
// ordinary windows, and under a window manager it is then lowered within that layer so that the
// panels already there (with the host's tray item and its Stop sharing) stay above it. With no
// window manager it stays on top of the stack. The notice is centred in light grey, 16 logical
// pixels, medium weight.
//
// Main loop only, after the QGuiApplication exists; shown when made, gone when destroyed.
class QtCurtainWindow final : public CurtainWindow {
 public:
  // `scale`: the desktop's pixels per point (X11PixelScale), which `frame` is counted in.
  QtCurtainWindow(Rect frame, std::string_view notice, double scale = 1);
  ~QtCurtainWindow() override;
  QtCurtainWindow(const QtCurtainWindow&) = delete;
  QtCurtainWindow& operator=(const QtCurtainWindow&) = delete;

  // The window itself, for tests.
  QWindow* window() const;
  // The notice's font.
  static QFont noticeFont();

 private:
  class Window;
  std::unique_ptr<Window> window_;
};

}  // namespace tessline::platform::desktop
