#include "platform/linux/QtPanels.h"

#include "platform/linux/QtLaserPanel.h"

namespace tessline::platform::desktop {

std::unique_ptr<LaserPanel> QtPanels::makeLaserPanel() { return std::make_unique<QtLaserPanel>(); }

}  // namespace tessline::platform::desktop
