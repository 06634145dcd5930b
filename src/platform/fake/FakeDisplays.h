#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/Displays.h"

namespace tessline::platform::fake {

// Answers from the scripted tables; a display missing from `displayBounds` is not attached.
class FakeDisplays final : public Displays {
 public:
  std::optional<Rect> bounds(DisplayID display) const override;
  std::optional<Mode> currentMode(DisplayID display) const override;
  DisplayID mainDisplay() const override { return main; }
  std::vector<Screen> screens() const override { return screenList; }
  std::string name(DisplayID display) const override;

  // One display with its screen, laid out the way the system reports a single display: bounds
  // at the origin, the screen frame the same size, one point per pixel unless `scale` says more.
  void addDisplay(DisplayID display, Rect boundsValue, double scale = 1);

  std::map<DisplayID, Rect> displayBounds;
  std::map<DisplayID, Mode> modes;
  std::map<DisplayID, std::string> names;
  std::vector<Screen> screenList;
  DisplayID main = 1;
};

}  // namespace tessline::platform::fake
