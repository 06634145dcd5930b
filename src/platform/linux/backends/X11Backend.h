#pragma once

#include <memory>
#include <optional>

#include "platform/linux/DisplayModeRestoreGuard.h"
#include "platform/linux/RandrDesktopDisplays.h"
#include "platform/linux/RestoreGuardian.h"
#include "platform/linux/backends/DesktopBackend.h"

namespace tessline::platform::desktop {

// An X11 session (or any X server: Xorg, Xvfb, Xwayland when forced): the display $DISPLAY
// names, through Xlib and its extensions. It keeps the desktop-size guard, which puts back what a
// crashed host left changed when it is made and what this one still owes when it goes, and the
// guardian, which does the same should this process be killed.
class X11Backend final : public DesktopBackend {
 public:
  BackendKind kind() const override { return BackendKind::x11; }
  std::optional<std::string> unavailable() const override;
  void prepareApplication() const override;
  std::string desktopName() const override;
  Result<Platform> makePlatform(TlsTrust trust) override;

 private:
  std::shared_ptr<RestoreGuardian> guardian_;
  std::shared_ptr<RandrDesktopDisplays> desktopDisplays_;
  std::optional<DisplayModeRestoreGuard> desktopSizeGuard_;
};

}  // namespace tessline::platform::desktop
