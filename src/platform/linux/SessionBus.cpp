#include "platform/linux/SessionBus.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace tessline::platform::desktop {

void useSessionBusOnlyIfThere() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    const std::string socket = std::string(runtime) + "/bus";
    struct stat info {};
    if (stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
      setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);
      return;
    }
  }
  // An address type libdbus does not know: every connection fails at once, and nothing is
  // launched (GDBus reads it as "disabled" too).
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

}  // namespace tessline::platform::desktop
