#pragma once

#include <QDBusConnection>

#include <optional>

#include "platform/Displays.h"
#include "platform/linux/MutterMonitors.h"

namespace tessline::platform::desktop {

// The displays of a GNOME Wayland session, read from Mutter's org.gnome.Mutter.DisplayConfig
// (GetCurrentState) on the session bus at every question: a blocking call of a few milliseconds.
// Main loop only. No monitor at all (Mutter gone, the bus refusing) reads as no display.
class MutterDisplayConfig final : public Displays {
 public:
  explicit MutterDisplayConfig(QDBusConnection bus) : bus_(std::move(bus)) {}

  // The monitors now; none when Mutter cannot be asked.
  std::optional<MutterMonitors> read() const;

  std::optional<Rect> bounds(DisplayID display) const override;
  std::optional<Mode> currentMode(DisplayID display) const override;
  DisplayID mainDisplay() const override;
  std::vector<Screen> screens() const override;
  std::string name(DisplayID display) const override;

 private:
  MutterMonitors readOrNone() const;
  QDBusConnection bus_;
};

}  // namespace tessline::platform::desktop
