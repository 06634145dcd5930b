#include "platform/linux/backends/DesktopBackends.h"

#include "platform/linux/backends/MutterBackend.h"
#include "platform/linux/backends/WlrootsBackend.h"
#include "platform/linux/backends/X11Backend.h"

namespace tessline::platform::desktop {

std::vector<std::unique_ptr<DesktopBackend>> builtBackends() {
  std::vector<std::unique_ptr<DesktopBackend>> backends;
  backends.push_back(std::make_unique<MutterBackend>());
  backends.push_back(std::make_unique<WlrootsBackend>());
  backends.push_back(std::make_unique<X11Backend>());
  return backends;
}

}  // namespace tessline::platform::desktop
