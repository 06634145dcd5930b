#pragma once

#include <optional>
#include <string>

#include "platform/linux/backends/DesktopSizeUndo.h"
#include "platform/linux/backends/WaylandBackend.h"

namespace tessline::platform::desktop {

// A GNOME Wayland session: WAYLAND_DISPLAY names the compositor and Mutter's screen cast is on
// the session bus (makeMutterPlatform). Mutter keeps a temporary monitor configuration after the
// client that applied it is gone, so this backend keeps what X11's does: the desktop-size undo.
class MutterBackend final : public WaylandBackend {
 public:
  BackendKind kind() const override { return BackendKind::mutter; }
  Result<Platform> makePlatform(TlsTrust trust) override;

 private:
  std::optional<std::string> compositorUnavailable() const override;

  std::optional<DesktopSizeUndo> desktopSizeUndo_;
};

}  // namespace tessline::platform::desktop
