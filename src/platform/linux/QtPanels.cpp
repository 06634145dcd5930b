#include "platform/linux/QtPanels.h"

#include "platform/linux/QtCurtainWindow.h"
#include "platform/linux/QtLaserPanel.h"

namespace tessline::platform::desktop {

std::unique_ptr<LaserPanel> QtPanels::makeLaserPanel() { return std::make_unique<QtLaserPanel>(); }

std::unique_ptr<CurtainWindow> QtPanels::makeCurtainWindow(Rect frame, std::string_view notice) {
  return std::make_unique<QtCurtainWindow>(frame, notice);
}

}  // namespace tessline::platform::desktop
