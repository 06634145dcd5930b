#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Displays.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11PixelScale.h"

namespace tessline::platform::desktop {

// The displays of one X screen, from the RandR monitors.
//
// Identity: a display's DisplayID is the monitor's name atom ("DUMMY0", "HDMI-1", or the name of
// a monitor set with `xrandr --setmonitor`); it stays the same for the life of the X server
// while the monitor exists. The main display is the primary monitor, else the first.
//
// Points: pixels ÷ the desktop's scale (X11PixelScale, shared with the input, the pointer and the
// laser panel), measured from the main monitor's top-left corner; the monitors are read fresh
// from the server for every answer.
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

  // Opens a connection to `name` ($DISPLAY when empty); nothing when that fails. `scale` is the
  // screen's scale source; without one it opens its own.
  static std::unique_ptr<X11Displays> open(const std::string& name = {},
                                           std::shared_ptr<const X11PixelScale> scale = nullptr);
  ~X11Displays() override;

  std::optional<Rect> bounds(DisplayID display) const override;
  std::optional<Mode> currentMode(DisplayID display) const override;
  DisplayID mainDisplay() const override;
  std::vector<Screen> screens() const override;
  std::string name(DisplayID display) const override;

  double scale() const { return scale_->current(); }
  const std::shared_ptr<const X11PixelScale>& pixelScale() const { return scale_; }
  std::vector<Monitor> monitors() const;
  std::optional<Monitor> monitor(DisplayID display) const;

  // The same readings on any connection (the capture's worker has its own).
  static std::vector<Monitor> readMonitors(Display* display);

  // What a cache that depends on the monitors selects on the root window, with RandR's screen,
  // CRTC and output changes (XRRSelectInput). Setting or deleting a monitor (xrandr --setmonitor,
  // --delmonitor) sends no RandR event at all: the server only tells the root a ConfigureNotify.
  static constexpr long rootEventMask = StructureNotifyMask;
  // Whether `event` says the monitors may have changed; `randrEventBase` is RandR's first event,
  // or -1 without RandR. Such an event is also handed to XRRUpdateConfiguration.
  static bool monitorsChanged(XEvent& event, int randrEventBase);
  static double readScale(Display* display) { return X11PixelScale::read(display); }

 private:
  X11Displays(X11Connection display, std::shared_ptr<const X11PixelScale> scale)
      : display_(std::move(display)), scale_(std::move(scale)) {}
  Rect pointRect(const Monitor& monitor, const Monitor& main, double scale) const;

  X11Connection display_;
  std::shared_ptr<const X11PixelScale> scale_;  // never null
};

}  // namespace tessline::platform::desktop
