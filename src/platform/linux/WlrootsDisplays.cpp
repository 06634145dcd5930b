/*
 * Answers display queries from the outputs a Wayland connection reports. A query takes a fresh
 * copy of the list through outputs(), finds the display by its global name and converts its
 * geometry against the first output of that same copy. No result is kept between calls, so two
 * queries in a row may see different outputs, and an ID can stop matching between them.
 */
#include "platform/linux/WlrootsDisplays.h"

#include <algorithm>

namespace tessline::platform::desktop {
namespace {

using Output = WlrootsConnection::Output;

// Only the size is divided, as positions are layout coordinates already: with the main output at
// (0, 0), a 3840x2160 output at (1920, 0) with scale 2 gives {1920, 0, 1920, 1080}.
Rect pointRect(const Output& output, const Output& main) {
  const double scale = std::max(1, output.scale);
  return {static_cast<double>(output.x - main.x), static_cast<double>(output.y - main.y), output.width / scale,
          output.height / scale};
}

// The result points into `outputs`, so callers hold the vector in a local while they use it.
const Output* find(const std::vector<Output>& outputs, DisplayID display) {
  auto found = std::find_if(outputs.begin(), outputs.end(), [&](const Output& o) { return o.globalName == display; });
  return found == outputs.end() ? nullptr : &*found;
}

}  // namespace

Result<std::unique_ptr<WlrootsDisplays>> WlrootsDisplays::open(const std::string& display) {
  auto connection = WlrootsConnection::open(display);
  if (!connection) return connection.error();
  return std::unique_ptr<WlrootsDisplays>(new WlrootsDisplays(std::move(*connection)));
}

std::vector<Output> WlrootsDisplays::outputs() const {
  connection_->roundtrip();  // a failed connection keeps answering with what it last knew
  return connection_->outputs();
}

std::optional<Rect> WlrootsDisplays::bounds(DisplayID display) const {
  const auto all = outputs();
  const Output* output = find(all, display);
  if (!output) return std::nullopt;
  // A match means the list is not empty, so front() exists.
  return pointRect(*output, all.front());
}

std::optional<Displays::Mode> WlrootsDisplays::currentMode(DisplayID display) const {
  const auto all = outputs();
  const Output* output = find(all, display);
  if (!output) return std::nullopt;
  const double scale = std::max(1, output->scale);
  return Mode{output->width / scale, output->height / scale, output->width, output->height};
}

DisplayID WlrootsDisplays::mainDisplay() const {
  const auto all = outputs();
  return all.empty() ? 0 : all.front().globalName;
}

std::vector<Displays::Screen> WlrootsDisplays::screens() const {
  const auto all = outputs();
  std::vector<Screen> result;
  if (all.empty()) return result;
  const double mainHeight = pointRect(all.front(), all.front()).height;
  for (const Output& output : all) {
    // A 720 high output whose top lines up with a 1080 high main one gets y = 1080 - 0 - 720 =
    // 360.
    const Rect global = pointRect(output, all.front());
    // Screens count from the main display's bottom-left corner, y up.
    result.push_back({output.globalName, {global.x, mainHeight - global.y - global.height, global.width, global.height},
                      static_cast<double>(std::max(1, output.scale))});
  }
  return result;
}

std::string WlrootsDisplays::name(DisplayID display) const {
  const auto all = outputs();
  const Output* output = find(all, display);
  return output ? output->name : std::string();
}

std::optional<std::string> WlrootsDisplays::connector(DisplayID display) const {
  const auto all = outputs();
  const Output* output = find(all, display);
  if (!output) return std::nullopt;
  return output->name;
}

}  // namespace tessline::platform::desktop
