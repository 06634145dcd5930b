#include "platform/linux/backends/X11Backend.h"

#include <cstdlib>

#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/RandrDesktopDisplays.h"
#include "platform/linux/X11DisplayCheck.h"

namespace tessline::platform::desktop {

std::optional<std::string> X11Backend::unavailable() const { return displayUnavailable(); }

void X11Backend::prepareApplication() const {
  // The clipboard and the panels are the X server's only through Qt's xcb platform.
  ::setenv("QT_QPA_PLATFORM", "xcb", 0);
}

std::string X11Backend::desktopName() const {
  const char* display = std::getenv("DISPLAY");
  return display ? display : "";
}

Result<Platform> X11Backend::makePlatform(TlsTrust trust) {
  auto displays = std::make_shared<RandrDesktopDisplays>();
  desktopSizeUndo_.emplace(displays);
  return desktop::makePlatform({}, displays, std::move(trust), desktopSizeUndo_->guardian());
}

}  // namespace tessline::platform::desktop
