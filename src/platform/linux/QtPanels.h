#pragma once

#include "platform/Panels.h"

namespace tessline::platform::desktop {

// The host's floating windows as Qt windows. Main loop only, after the QGuiApplication exists.
class QtPanels final : public Panels {
 public:
  std::unique_ptr<LaserPanel> makeLaserPanel() override;
  std::unique_ptr<CurtainWindow> makeCurtainWindow(Rect frame, std::string_view notice) override;
};

}  // namespace tessline::platform::desktop
