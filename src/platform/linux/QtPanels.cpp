/*
 * Builds the host's laser panel and curtain window as Qt objects; the panel shares the scale
 * source, while the curtain gets one value read at creation, or 1 without a source.
 */
#include "platform/linux/QtPanels.h"

#include "platform/linux/QtCurtainWindow.h"
#include "platform/linux/QtLaserPanel.h"
#include "platform/linux/X11PixelScale.h"

namespace tessline::platform::desktop {

std::unique_ptr<LaserPanel> QtPanels::makeLaserPanel(PanelDrawing drawing) {
  return std::make_unique<QtLaserPanel>(std::move(drawing), scale_);
}

std::unique_ptr<CurtainWindow> QtPanels::makeCurtainWindow(Rect frame, std::string_view notice) {
  return std::make_unique<QtCurtainWindow>(frame, notice, scale_ ? scale_->current() : 1);
}

}  // namespace tessline::platform::desktop
