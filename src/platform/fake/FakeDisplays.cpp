#include "platform/fake/FakeDisplays.h"

namespace tessline::platform::fake {

std::optional<Rect> FakeDisplays::bounds(DisplayID display) const {
  const auto found = displayBounds.find(display);
  if (found == displayBounds.end()) return std::nullopt;
  return found->second;
}

std::optional<Displays::Mode> FakeDisplays::currentMode(DisplayID display) const {
  const auto found = modes.find(display);
  if (found == modes.end()) return std::nullopt;
  return found->second;
}

std::string FakeDisplays::name(DisplayID display) const {
  const auto found = names.find(display);
  return found == names.end() ? std::string() : found->second;
}

void FakeDisplays::addDisplay(DisplayID display, Rect boundsValue, double scale) {
  displayBounds[display] = boundsValue;
  modes[display] = {boundsValue.width, boundsValue.height, static_cast<int>(boundsValue.width * scale),
                    static_cast<int>(boundsValue.height * scale)};
  // The screens list flips y around the main screen's height; the main display's bounds start
  // at the origin, so for it the frame and the bounds coincide.
  const double mainHeight = displayBounds.count(main) ? displayBounds[main].height : boundsValue.height;
  screenList.push_back({display,
                        {boundsValue.x, mainHeight - boundsValue.y - boundsValue.height, boundsValue.width,
                         boundsValue.height},
                        scale});
}

}  // namespace tessline::platform::fake
