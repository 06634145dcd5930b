#pragma once

#include <unistd.h>

#include <memory>

#include "platform/DesktopDisplay.h"
#include "platform/Panels.h"
#include "platform/Workspace.h"

namespace tessline::platform::desktop {

// What a Wayland client outside the desktop shell cannot do, said as the facilities' own "no":
// it cannot place a window above all others nor at a point of the screen (no laser panel, and
// no curtain: the host refuses a private session before it asks, since the recording cannot
// leave windows out), and cannot list other programs or bring one forward. Main loop only.
class WaylandPanels final : public Panels {
 public:
  std::unique_ptr<LaserPanel> makeLaserPanel(PanelDrawing) override { return nullptr; }
  std::unique_ptr<CurtainWindow> makeCurtainWindow(Rect, std::string_view) override { return nullptr; }
};

class WaylandWorkspace final : public Workspace {
 public:
  std::vector<Application> runningApplications() const override { return {}; }
  std::optional<Bytes> icon(ProcessID) const override { return std::nullopt; }
  void activate(ProcessID, ActivationHandler done) override {
    if (done) done(false);
  }
  std::optional<ProcessID> frontmostApplication() const override { return std::nullopt; }
  ProcessID ownProcess() const override { return static_cast<ProcessID>(getpid()); }
};

// Desktop sizes cannot be changed here: no display offers a SharedDesktopDisplay.
class FixedDesktopDisplays final : public DesktopDisplays {
 public:
  std::shared_ptr<SharedDesktopDisplay> open(DisplayID) override { return nullptr; }
};

}  // namespace tessline::platform::desktop
