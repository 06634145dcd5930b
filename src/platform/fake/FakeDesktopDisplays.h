#pragma once

#include <map>
#include <memory>
#include <vector>

#include "platform/DesktopDisplay.h"
#include "platform/fake/FakeDesktopDisplay.h"

namespace tessline::platform::fake {

// Hands out the scripted display of each ID (the same object every time) and records the IDs
// asked for; a display missing from `displays` cannot change its mode.
class FakeDesktopDisplays final : public DesktopDisplays {
 public:
  std::shared_ptr<SharedDesktopDisplay> open(DisplayID display) override {
    opened.push_back(display);
    const auto found = displays.find(display);
    return found == displays.end() ? nullptr : found->second;
  }

  std::map<DisplayID, std::shared_ptr<FakeDesktopDisplay>> displays;
  std::vector<DisplayID> opened;
};

}  // namespace tessline::platform::fake
