#include "platform/linux/backends/WaylandBackend.h"

#include <cstdlib>

#include "texts/Texts.h"

namespace tessline::platform::desktop {

std::optional<std::string> WaylandBackend::unavailable() const {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!wayland || !*wayland) return std::string(texts::noWaylandSession);
  return compositorUnavailable();
}

void WaylandBackend::prepareApplication() const {
  // The host's own windows are the compositor's clients; without a window it needs no display.
  ::setenv("QT_QPA_PLATFORM", "wayland", 0);
}

std::string WaylandBackend::desktopName() const {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return wayland ? wayland : "";
}

}  // namespace tessline::platform::desktop
