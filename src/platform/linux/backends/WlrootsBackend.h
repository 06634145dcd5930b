#pragma once

#include <memory>
#include <optional>

#include "platform/linux/DisplayModeRestoreGuard.h"
#include "platform/linux/RestoreGuardian.h"
#include "platform/linux/WlrootsDesktopDisplays.h"
#include "platform/linux/backends/DesktopBackend.h"

namespace tessline::platform::desktop {

// A wlroots desktop: WAYLAND_DISPLAY names a compositor that offers screencopy and the virtual
// pointer and keyboard (makeWlrootsPlatform). The compositor keeps an output mode the host set
// after the host is gone, so the backend keeps, as X11's does, the desktop-size guard and the
// guardian that put it back (the keyboard mapping is the virtual keyboard's own: nothing to undo).
class WlrootsBackend final : public DesktopBackend {
 public:
  BackendKind kind() const override { return BackendKind::wlroots; }
  std::optional<std::string> unavailable() const override;
  void prepareApplication() const override;
  std::string desktopName() const override;
  Result<Platform> makePlatform(TlsTrust trust) override;

 private:
  std::shared_ptr<RestoreGuardian> guardian_;
  std::shared_ptr<WlrootsDesktopDisplays> desktopDisplays_;
  std::optional<DisplayModeRestoreGuard> desktopSizeGuard_;
};

}  // namespace tessline::platform::desktop
