/*
 * Answers each question about the displays from a fresh read of Mutter's state, reduced to the
 * monitors that are on and handed to MutterMonitors, which does the lookups. Outside read()
 * itself, a failed read becomes an empty set, so the questions answer as if there were no display.
 */
#include "platform/linux/MutterDisplayConfig.h"

#include "platform/linux/MutterDisplayConfigCalls.h"

namespace tessline::platform::desktop {

std::optional<MutterMonitors> MutterDisplayConfig::read() const {
  const auto state = readMutterDisplayState(bus_);
  if (!state) return std::nullopt;
  std::vector<MutterMonitor> monitors;
  for (const auto& monitor : state->monitors) {
    const auto* mode = monitor.currentMode();
    const auto* placed = state->logicalOf(monitor.connector);
    // A monitor that is off (no current mode, no logical monitor) shows nothing to share.
    if (!placed || !mode || mode->width <= 0 || mode->height <= 0) continue;
    // Size comes from the mode in pixels, position and scale from the logical monitor; mirrored
    // monitors thus share a position.
    monitors.push_back({monitor.connector, monitor.displayName, mode->width, mode->height, placed->x, placed->y,
                        state->physicalLayout, placed->scale, placed->primary});
  }
  return MutterMonitors(std::move(monitors));
}

MutterMonitors MutterDisplayConfig::readOrNone() const {
  auto monitors = read();
  return monitors ? std::move(*monitors) : MutterMonitors({});
}

std::optional<Rect> MutterDisplayConfig::bounds(DisplayID display) const { return readOrNone().bounds(display); }

std::optional<Displays::Mode> MutterDisplayConfig::currentMode(DisplayID display) const {
  return readOrNone().currentMode(display);
}

// Zero stands for no main display.
DisplayID MutterDisplayConfig::mainDisplay() const { return readOrNone().mainDisplay().value_or(0); }

std::vector<Displays::Screen> MutterDisplayConfig::screens() const { return readOrNone().screens(); }

std::string MutterDisplayConfig::name(DisplayID display) const {
  // Kept in a local because monitor points into it.
  const MutterMonitors monitors = readOrNone();
  const MutterMonitor* monitor = monitors.find(display);
  if (!monitor) return {};
  return monitor->displayName.empty() ? monitor->connector : monitor->displayName;
}

}  // namespace tessline::platform::desktop
