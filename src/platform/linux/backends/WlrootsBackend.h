#pragma once

#include <optional>
#include <string>

#include "platform/linux/backends/DesktopSizeUndo.h"
#include "platform/linux/backends/WaylandBackend.h"

namespace tessline::platform::desktop {

// A wlroots desktop: WAYLAND_DISPLAY names a compositor that offers screencopy and the virtual
// pointer and keyboard (makeWlrootsPlatform). The compositor keeps an output mode the host set
// after the host is gone, so the backend keeps, as X11's does, the desktop-size undo (the keyboard
// mapping is the virtual keyboard's own: nothing to undo).
class WlrootsBackend final : public WaylandBackend {
 public:
  BackendKind kind() const override { return BackendKind::wlroots; }
  Result<Platform> makePlatform(TlsTrust trust) override;

 private:
  std::optional<std::string> compositorUnavailable() const override;

  std::optional<DesktopSizeUndo> desktopSizeUndo_;
};

}  // namespace tessline::platform::desktop
