#pragma once

#include <memory>
#include <optional>

#include "platform/linux/DisplayModeRestoreGuard.h"
#include "platform/linux/MutterDesktopDisplays.h"
#include "platform/linux/RestoreGuardian.h"
#include "platform/linux/backends/DesktopBackend.h"

namespace tessline::platform::desktop {

// A GNOME Wayland session: WAYLAND_DISPLAY names the compositor and Mutter's screen cast is on
// the session bus (makeMutterPlatform). Mutter keeps a temporary monitor configuration after the
// client that applied it is gone, so this backend keeps what X11's does: the desktop-size guard,
// which puts back what a crashed host left changed when it is made and what this one still owes
// when it goes, and the guardian, which does the same should this process be killed.
class MutterBackend final : public DesktopBackend {
 public:
  BackendKind kind() const override { return BackendKind::mutter; }
  std::optional<std::string> unavailable() const override;
  void prepareApplication() const override;
  std::string desktopName() const override;
  Result<Platform> makePlatform(TlsTrust trust) override;

 private:
  std::shared_ptr<RestoreGuardian> guardian_;
  std::shared_ptr<MutterDesktopDisplays> desktopDisplays_;
  std::optional<DisplayModeRestoreGuard> desktopSizeGuard_;
};

}  // namespace tessline::platform::desktop
