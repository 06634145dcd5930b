#include "platform/linux/backends/WlrootsBackend.h"

#include <cstdlib>

#include "platform/linux/WlrootsConnection.h"
#include "platform/linux/WlrootsPlatform.h"
#include "texts/Texts.h"

namespace tessline::platform::desktop {

std::optional<std::string> WlrootsBackend::unavailable() const {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!wayland || !*wayland) return std::string(texts::noWaylandSession);
  // Asked on a connection of its own, which goes again at once.
  auto connection = WlrootsConnection::open({});
  if (!connection || !(*connection)->screencopy() || !(*connection)->pointerManager() ||
      !(*connection)->keyboardManager()) {
    return std::string(texts::noWlrootsCompositor);
  }
  return std::nullopt;
}

void WlrootsBackend::prepareApplication() const {
  // The host's own windows are the compositor's clients; without a window it needs no display.
  ::setenv("QT_QPA_PLATFORM", "wayland", 0);
}

std::string WlrootsBackend::desktopName() const {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return wayland ? wayland : "";
}

Result<Platform> WlrootsBackend::makePlatform(TlsTrust trust) {
  guardian_ = std::make_shared<RestoreGuardian>();
  desktopDisplays_ = std::make_shared<WlrootsDesktopDisplays>();
  desktopDisplays_->journal()->setGuardian(guardian_);
  desktopSizeGuard_.emplace(desktopDisplays_);
  return makeWlrootsPlatform(std::move(trust), desktopDisplays_);
}

}  // namespace tessline::platform::desktop
