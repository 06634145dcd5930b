#pragma once

#include "platform/Panels.h"

namespace tessline::platform::desktop {

// The host's floating windows as Qt windows. Main loop only, after the QGuiApplication exists.
class QtPanels final : public Panels {
 public:
  std::unique_ptr<LaserPanel> makeLaserPanel() override;
};

}  // namespace tessline::platform::desktop
