#pragma once

#include <cstdint>
#include <memory>
#include <string>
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
    PanelDrawing drawing;  // of the last one made
    bool visible = false;
    Rect frame;  // the last frame shown
    std::vector<LaserCall> calls;
  };

  // The curtain windows on the screen now, in the order they were made, and how many were ever
  // made.
  struct CurtainWindowRecord {
    std::uint64_t id = 0;
    Rect frame;
    std::string notice;
    bool operator==(const CurtainWindowRecord&) const = default;
  };
  struct CurtainRecord {
    std::uint64_t made = 0;
    std::vector<CurtainWindowRecord> shown;
  };

  std::unique_ptr<LaserPanel> makeLaserPanel(PanelDrawing drawing) override;
  std::unique_ptr<CurtainWindow> makeCurtainWindow(Rect frame, std::string_view notice) override;

  const LaserRecord& laser() const { return *laser_; }
  const CurtainRecord& curtain() const { return *curtain_; }
  // The frames of the curtain windows shown now.
  std::vector<Rect> curtainFrames() const;

 private:
  std::shared_ptr<LaserRecord> laser_ = std::make_shared<LaserRecord>();
  std::shared_ptr<CurtainRecord> curtain_ = std::make_shared<CurtainRecord>();
};

}  // namespace tessline::platform::fake
