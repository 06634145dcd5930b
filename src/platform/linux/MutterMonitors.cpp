/*
 * Answers display questions from a fixed list of monitors that is ordered once, at construction,
 * with the primary one in front. Lookups go from a display ID back to a monitor by hashing each
 * connector again, and places and sizes all come from `pointRect`, which measures from the front
 * monitor.
 */
#include "platform/linux/MutterMonitors.h"

#include <algorithm>

namespace tessline::platform::desktop {

MutterMonitors::MutterMonitors(std::vector<MutterMonitor> monitors) : monitors_(std::move(monitors)) {
  // The primary monitor first, as every listing of the host wants it; the rest in Mutter's order.
  std::stable_partition(monitors_.begin(), monitors_.end(), [](const MutterMonitor& m) { return m.primary; });
}

DisplayID MutterMonitors::idFor(const std::string& connector) {
  // FNV-1a: the connector names the monitor for as long as it stays plugged in.
  std::uint32_t hash = 2166136261u;
  for (const unsigned char c : connector) hash = (hash ^ c) * 16777619u;
  // Keeps 0 from ever being a display's ID.
  return hash == 0 ? 1 : hash;
}

const MutterMonitor* MutterMonitors::find(DisplayID display) const {
  for (const auto& monitor : monitors_)
    if (idFor(monitor.connector) == display) return &monitor;
  return nullptr;
}

// Needs a non-empty list, which holds for callers that found a monitor first. With the primary at
// x 1920 in a logical layout, a monitor at 0 lands at -1920. Sizes are divided by the scale in
// either layout, places only in a physical one.
Rect MutterMonitors::pointRect(const MutterMonitor& monitor) const {
  const MutterMonitor& main = monitors_.front();
  const double scale = monitor.scale > 0 ? monitor.scale : 1;
  const double placeScale = monitor.layoutIsPhysical ? scale : 1;
  const double mainPlaceScale = main.layoutIsPhysical && main.scale > 0 ? main.scale : 1;
  return {monitor.x / placeScale - main.x / mainPlaceScale, monitor.y / placeScale - main.y / mainPlaceScale,
          monitor.pixelWidth / scale, monitor.pixelHeight / scale};
}

std::optional<Rect> MutterMonitors::bounds(DisplayID display) const {
  const MutterMonitor* monitor = find(display);
  if (!monitor) return std::nullopt;
  return pointRect(*monitor);
}

std::optional<Displays::Mode> MutterMonitors::currentMode(DisplayID display) const {
  const MutterMonitor* monitor = find(display);
  if (!monitor) return std::nullopt;
  const Rect rect = pointRect(*monitor);
  return Displays::Mode{rect.width, rect.height, monitor->pixelWidth, monitor->pixelHeight};
}

std::optional<DisplayID> MutterMonitors::mainDisplay() const {
  if (monitors_.empty()) return std::nullopt;
  // When no monitor is marked primary, the first one in Mutter's order stands in.
  return idFor(monitors_.front().connector);
}

std::vector<Displays::Screen> MutterMonitors::screens() const {
  std::vector<Displays::Screen> result;
  if (monitors_.empty()) return result;
  const double mainHeight = pointRect(monitors_.front()).height;
  for (const auto& monitor : monitors_) {
    const Rect global = pointRect(monitor);
    // Flips y to count upwards from the primary's bottom edge: beside a primary 900 high, a
    // monitor 1080 high at y 0 gets 900 - 0 - 1080 = -180.
    result.push_back({idFor(monitor.connector),
                      {global.x, mainHeight - global.y - global.height, global.width, global.height},
                      monitor.scale > 0 ? monitor.scale : 1});
  }
  return result;
}

}  // namespace tessline::platform::desktop
