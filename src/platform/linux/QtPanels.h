#pragma once

#include <memory>

#include "platform/Panels.h"

namespace tessline::platform::desktop {

class X11PixelScale;

// The host's floating windows as Qt windows. Main loop only, after the QGuiApplication exists.
// `scale` is the screen's scale source the laser panel places its dot by; without one the panel
// opens its own.
class QtPanels final : public Panels {
 public:
  explicit QtPanels(std::shared_ptr<const X11PixelScale> scale = nullptr) : scale_(std::move(scale)) {}

  std::unique_ptr<LaserPanel> makeLaserPanel(PanelDrawing drawing) override;
  std::unique_ptr<CurtainWindow> makeCurtainWindow(Rect frame, std::string_view notice) override;

 private:
  std::shared_ptr<const X11PixelScale> scale_;
};

}  // namespace tessline::platform::desktop
