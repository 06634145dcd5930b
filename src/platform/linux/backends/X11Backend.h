#pragma once

#include <optional>
#include <string>

#include "platform/linux/backends/DesktopBackend.h"
#include "platform/linux/backends/DesktopSizeUndo.h"

namespace tessline::platform::desktop {

// An X11 session (or any X server: Xorg, Xvfb, Xwayland when forced): the display $DISPLAY
// names, through Xlib and its extensions. Its desktop-size undo's guardian also hands back the
// spare keycodes the typing borrowed.
class X11Backend final : public DesktopBackend {
 public:
  BackendKind kind() const override { return BackendKind::x11; }
  std::optional<std::string> unavailable() const override;
  void prepareApplication() const override;
  std::string desktopName() const override;
  Result<Platform> makePlatform(TlsTrust trust) override;

 private:
  std::optional<DesktopSizeUndo> desktopSizeUndo_;
};

}  // namespace tessline::platform::desktop
