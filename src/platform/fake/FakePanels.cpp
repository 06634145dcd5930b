/*
 * Builds laser panels and curtain windows that write into records shared with `FakePanels`. Each
 * one holds a `shared_ptr` to its record, so the record stays valid whichever side is destroyed
 * first.
 */
#include "platform/fake/FakePanels.h"

namespace tessline::platform::fake {
namespace {

class FakeLaserPanel final : public LaserPanel {
 public:
  explicit FakeLaserPanel(std::shared_ptr<FakePanels::LaserRecord> record) : record_(std::move(record)) {}
  // Destroying the panel takes it off the screen without adding a `hide` to `calls`, so a test can
  // tell the two apart.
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

class FakeCurtainWindow final : public CurtainWindow {
 public:
  // `++made` numbers windows from 1 and never reuses an id. `record_` must stay declared before
  // `id_`, whose initializer reads it.
  FakeCurtainWindow(std::shared_ptr<FakePanels::CurtainRecord> record, Rect frame, std::string_view notice)
      : record_(std::move(record)), id_(++record_->made) {
    record_->shown.push_back({id_, frame, std::string(notice)});
  }
  ~FakeCurtainWindow() override {
    // Matched by id because two windows may have the same frame and notice; the others keep their
    // order.
    std::erase_if(record_->shown, [this](const FakePanels::CurtainWindowRecord& shown) { return shown.id == id_; });
  }

 private:
  std::shared_ptr<FakePanels::CurtainRecord> record_;
  std::uint64_t id_;
};

}  // namespace

std::unique_ptr<CurtainWindow> FakePanels::makeCurtainWindow(Rect frame, std::string_view notice) {
  return std::make_unique<FakeCurtainWindow>(curtain_, frame, notice);
}

std::vector<Rect> FakePanels::curtainFrames() const {
  std::vector<Rect> frames;
  for (const auto& shown : curtain_->shown) frames.push_back(shown.frame);
  return frames;
}

std::unique_ptr<LaserPanel> FakePanels::makeLaserPanel(PanelDrawing drawing) {
  ++laser_->made;
  laser_->drawing = std::move(drawing);
  return std::make_unique<FakeLaserPanel>(laser_);
}

}  // namespace tessline::platform::fake
