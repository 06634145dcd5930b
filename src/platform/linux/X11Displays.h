#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Displays.h"
#include "platform/linux/X11Connection.h"

namespace tessline::platform::desktop {

// The displays of one X screen, from the RandR monitors.
//
// Identity: a display's DisplayID is the monitor's name atom ("DUMMY0", "HDMI-1", or the name of
// a monitor set with `xrandr --setmonitor`); it stays the same for the life of the X server
// while the monitor exists. The main display is the primary monitor, else the first.
//
// Points: X has one desktop-wide scale. It is GDK_SCALE when that is a whole number ≥ 1 (what
// GTK programs of this session use), else Xft.dpi ÷ 96 rounded to a whole number (at least 1)
// from the screen's resource database, else 1. Points = pixels ÷ scale, measured from the main
// monitor's top-left corner; every answer is read fresh from the server.
//
// Main loop only: it has its own connection.
class X11Displays final : public Displays {
 public:
  // One monitor in root-window pixels.
  struct Monitor {
    DisplayID id = 0;
    int x = 0, y = 0, width = 0, height = 0;
    bool primary = false;
    std::vector<unsigned long> outputs;  // RandR outputs, may be empty
  };

  // Opens a connection to `name` ($DISPLAY when empty); nothing when that fails.
  static std::unique_ptr<X11Displays> open(const std::string& name = {});
  ~X11Displays() override;

  std::optional<Rect> bounds(DisplayID display) const override;
  std::optional<Mode> currentMode(DisplayID display) const override;
  DisplayID mainDisplay() const override;
  std::vector<Screen> screens() const override;
  std::string name(DisplayID display) const override;

  double scale() const;
  std::vector<Monitor> monitors() const;
  std::optional<Monitor> monitor(DisplayID display) const;

  // The same readings on any connection (the capture's worker has its own).
  static std::vector<Monitor> readMonitors(Display* display);
  static double readScale(Display* display);

 private:
  explicit X11Displays(X11Connection display) : display_(std::move(display)) {}
  Rect pointRect(const Monitor& monitor, const Monitor& main, double scale) const;

  X11Connection display_;
};

}  // namespace tessline::platform::desktop
