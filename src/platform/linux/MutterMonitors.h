#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Displays.h"
#include "platform/Geometry.h"

namespace tessline::platform::desktop {

// One monitor of a GNOME Wayland session as Mutter's DisplayConfig describes it: its connector,
// its current mode in pixels, and the logical monitor it belongs to (where it is in the layout,
// at which scale, whether it is the primary one).
struct MutterMonitor {
  std::string connector;    // "Meta-0", "HDMI-1"
  std::string displayName;  // what Settings shows; empty when unknown
  int pixelWidth = 0, pixelHeight = 0;
  int x = 0, y = 0;         // the logical monitor's place: logical pixels, or physical ones when
  bool layoutIsPhysical = false;  // the layout counts in physical pixels
  double scale = 1;
  bool primary = false;
  bool operator==(const MutterMonitor&) const = default;
};

// The answers of `Displays` for a set of monitors, in the host's coordinates: points are logical
// pixels (a pixel divided by the monitor's scale), the global space has its origin at the top-left
// of the primary monitor, and the screens list turns it upside down from there. Each monitor's
// display ID is a digest of its connector, the same for every reading in a session.
class MutterMonitors {
 public:
  explicit MutterMonitors(std::vector<MutterMonitor> monitors);

  static DisplayID idFor(const std::string& connector);

  const std::vector<MutterMonitor>& all() const { return monitors_; }
  const MutterMonitor* find(DisplayID display) const;
  std::optional<Rect> bounds(DisplayID display) const;
  std::optional<Displays::Mode> currentMode(DisplayID display) const;
  // None when there is no monitor at all.
  std::optional<DisplayID> mainDisplay() const;
  std::vector<Displays::Screen> screens() const;

 private:
  Rect pointRect(const MutterMonitor& monitor) const;
  std::vector<MutterMonitor> monitors_;
};

}  // namespace tessline::platform::desktop
