#pragma once

#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include "platform/Geometry.h"
#include "platform/linux/X11CaptureSource.h"

namespace tessline::platform::desktop {

// One display (a RandR monitor) read straight from the root window: every window on it shows,
// the host's own included. Follows the monitor when it moves or changes size and ends the
// stream when it goes away; a picture is wanted when damage touches the monitor (the damage
// events carry the rectangles, so a picture costs no round trip for them).
class X11DisplaySource : public X11CaptureSource {
 public:
  X11DisplaySource(X11CaptureContext& context, DisplayID display) : context_(context), display_(display) {}
  ~X11DisplaySource() override;

  std::optional<Error> setUp() override;
  void handle(const XEvent& event) override;
  void poll(Clock::time_point now) override;
  bool dirty() const override { return dirty_; }
  void markDirty() override {
    dirty_ = true;
    changed_.addEvery();
  }
  void clean() override {
    dirty_ = false;
    changed_ = {};
  }
  ChangedRows changedRows() const override { return changed_; }
  PixelRect region() const override { return region_; }
  Visual* visual() const override { return visual_; }
  int depth() const override { return depth_; }
  // Reads only the rows asked for when they are few (MIT-SHM bands into the kept frame).
  bool grab(X11ShmFrame& frame, ChangedRows& rows) override;
  const char* unreadable() const override { return "Cannot read the screen’s pixels."; }

 protected:
  // The monitor's rectangle now; none when it is gone.
  std::optional<PixelRect> readRegion() const;
  // A damaged rectangle in root coordinates: its part on the monitor changed.
  void noteDamage(int x, int y, int width, int height);

  X11CaptureContext& context_;
  const DisplayID display_;
  PixelRect region_;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  bool dirty_ = true;
  ChangedRows changed_ = ChangedRows::every();
  Damage damage_ = None;  // the root window's

 private:
  int randrEvent_ = -1;  // RandR's first event; -1 without RandR
  bool damaged_ = false;  // since the last subtract
};

}  // namespace tessline::platform::desktop
