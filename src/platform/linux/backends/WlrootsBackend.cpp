#include "platform/linux/backends/WlrootsBackend.h"

#include "platform/linux/WlrootsConnection.h"
#include "platform/linux/WlrootsDesktopDisplays.h"
#include "platform/linux/WlrootsPlatform.h"
#include "texts/Texts.h"

namespace tessline::platform::desktop {

std::optional<std::string> WlrootsBackend::compositorUnavailable() const {
  // Asked on a connection of its own, which goes again at once.
  auto connection = WlrootsConnection::open({});
  if (!connection || !(*connection)->screencopy() || !(*connection)->pointerManager() ||
      !(*connection)->keyboardManager()) {
    return std::string(texts::noWlrootsCompositor);
  }
  return std::nullopt;
}

Result<Platform> WlrootsBackend::makePlatform(TlsTrust trust) {
  auto displays = std::make_shared<WlrootsDesktopDisplays>();
  desktopSizeUndo_.emplace(displays);
  return makeWlrootsPlatform(std::move(trust), displays);
}

}  // namespace tessline::platform::desktop
