#include "platform/fake/FakePanels.h"

namespace tessline::platform::fake {
namespace {

class FakeLaserPanel final : public LaserPanel {
 public:
  explicit FakeLaserPanel(std::shared_ptr<FakePanels::LaserRecord> record) : record_(std::move(record)) {}
  ~FakeLaserPanel() override { record_->visible = false; }

  void show(Rect frame) override {
    record_->calls.push_back({FakePanels::LaserCall::Kind::show, frame});
    record_->visible = true;
    record_->frame = frame;
  }
  void hide() override {
    record_->calls.push_back({FakePanels::LaserCall::Kind::hide, {}});
    record_->visible = false;
  }
  bool isVisible() const override { return record_->visible; }

 private:
  std::shared_ptr<FakePanels::LaserRecord> record_;
};

}  // namespace

std::unique_ptr<LaserPanel> FakePanels::makeLaserPanel() {
  ++laser_->made;
  return std::make_unique<FakeLaserPanel>(laser_);
}

}  // namespace tessline::platform::fake
