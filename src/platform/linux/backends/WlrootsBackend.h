#pragma once

#include "platform/linux/backends/DesktopBackend.h"

namespace tessline::platform::desktop {

// A wlroots desktop: WAYLAND_DISPLAY names a compositor that offers screencopy and the virtual
// pointer and keyboard (makeWlrootsPlatform). The host changes nothing on it that would need
// putting back (its keyboard mapping is its virtual keyboard's own), so it keeps nothing
// besides the bundle.
class WlrootsBackend final : public DesktopBackend {
 public:
  BackendKind kind() const override { return BackendKind::wlroots; }
  std::optional<std::string> unavailable() const override;
  void prepareApplication() const override;
  std::string desktopName() const override;
  Result<Platform> makePlatform(TlsTrust trust) override;
};

}  // namespace tessline::platform::desktop
