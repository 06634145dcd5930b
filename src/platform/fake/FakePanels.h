#pragma once

#include <memory>
#include <vector>

#include "platform/Panels.h"

namespace tessline::platform::fake {

// Makes laser panels that record what is asked of them into the FakePanels, so a test can read
// them while the code under test owns the panel.
class FakePanels final : public Panels {
 public:
  struct LaserCall {
    enum class Kind { show, hide };
    Kind kind = Kind::show;
    Rect frame;  // show only
    bool operator==(const LaserCall&) const = default;
  };
  struct LaserRecord {
    int made = 0;
    bool visible = false;
    Rect frame;  // the last frame shown
    std::vector<LaserCall> calls;
  };

  std::unique_ptr<LaserPanel> makeLaserPanel() override;

  const LaserRecord& laser() const { return *laser_; }

 private:
  std::shared_ptr<LaserRecord> laser_ = std::make_shared<LaserRecord>();
};

}  // namespace tessline::platform::fake
