#pragma once

#include "platform/linux/backends/DesktopBackend.h"

namespace tessline::platform::desktop {

// A GNOME Wayland session: WAYLAND_DISPLAY names the compositor and Mutter's screen cast is on
// the session bus (makeMutterPlatform). Mutter puts nothing back on its own that the host would
// change, and this backend changes no desktop size, so it keeps nothing besides the bundle.
class MutterBackend final : public DesktopBackend {
 public:
  BackendKind kind() const override { return BackendKind::mutter; }
  std::optional<std::string> unavailable() const override;
  void prepareApplication() const override;
  std::string desktopName() const override;
  Result<Platform> makePlatform(TlsTrust trust) override;
};

}  // namespace tessline::platform::desktop
