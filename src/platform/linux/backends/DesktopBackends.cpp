#include "platform/linux/backends/DesktopBackends.h"

#include "platform/linux/backends/MutterBackend.h"
#include "platform/linux/backends/X11Backend.h"

namespace tessline::platform::desktop {

std::vector<std::unique_ptr<DesktopBackend>> builtBackends() {
  std::vector<std::unique_ptr<DesktopBackend>> backends;
  backends.push_back(std::make_unique<MutterBackend>());
  // A wlroots compositor's backend goes here, before X11.
  backends.push_back(std::make_unique<X11Backend>());
  return backends;
}

}  // namespace tessline::platform::desktop
