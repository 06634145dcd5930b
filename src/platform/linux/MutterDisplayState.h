#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessline::platform::desktop {

// Mutter's DisplayConfig as GetCurrentState gives it, in plain values: every physical monitor
// with the modes it offers, the logical monitors that place them, and the serial a change must
// name. Plain data and rules, no D-Bus (MutterDisplayConfigCalls reads and applies it).
struct MutterDisplayState {
  struct Mode {
    std::string id;  // Mutter's own name for it, "1920x1080@60.000"
    int width = 0, height = 0;
    double refresh = 0;
    double preferredScale = 1;
    std::vector<double> scales;  // the scales a logical monitor may have with this mode
    bool current = false, preferred = false, interlaced = false;
  };
  struct Monitor {
    std::string connector, vendor, product, serial;  // the last three: the physical display
    std::vector<Mode> modes;
    std::string displayName;
    const Mode* currentMode() const;
    const Mode* mode(const std::string& id) const;
  };
  struct Logical {
    int x = 0, y = 0;
    double scale = 1;
    std::uint32_t transform = 0;  // 0 normal; odd values turn by a quarter
    bool primary = false;
    std::vector<std::string> connectors;  // more than one: they mirror each other
  };

  std::uint32_t serial = 0;
  std::vector<Monitor> monitors;
  std::vector<Logical> logical;
  bool physicalLayout = false;  // places count in pixels, not in logical pixels

  const Monitor* monitor(const std::string& connector) const;
  const Logical* logicalOf(const std::string& connector) const;
};

// What ApplyMonitorsConfig takes: each logical monitor with the mode of each of its monitors.
struct MutterLayout {
  struct Logical {
    int x = 0, y = 0;
    double scale = 1;
    std::uint32_t transform = 0;
    bool primary = false;
    std::vector<std::pair<std::string, std::string>> monitors;  // connector, mode id
    bool operator==(const Logical&) const = default;
  };
  std::vector<Logical> logical;
  bool operator==(const MutterLayout&) const = default;
};

// The layout now with the monitor on `connector` (alone in its logical monitor) in mode `modeId`
// at `scale`, or at the mode's preferred scale when it does not allow that one. Monitors to the
// right of it or below it move by as much as it grows or shrinks, so that the layout keeps its
// monitors touching without overlap, as Mutter requires. None when the monitor is absent, off,
// mirrored, or lacks the mode.
std::optional<MutterLayout> layoutWithMode(const MutterDisplayState& state, const std::string& connector,
                                           const std::string& modeId, double scale);

// Turns a mode name into the number a desktop mode is known by to the viewer: a digest, the same
// for every reading, never 0 or negative.
std::int32_t mutterModeNumber(const std::string& modeId);

}  // namespace tessline::platform::desktop
