#include "platform/linux/X11DisplayCheck.h"

#include <X11/Xlib.h>

#include <cstdlib>

#include "texts/Texts.h"

namespace tessline::platform::desktop {

std::optional<std::string> displayUnavailable() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return std::string(texts::noDisplaySet) + "\n" + std::string(texts::noDisplayHelp) + "\n";
  // Xlib prints nothing of its own when the server is simply not there; a refused
  // authorisation comes with its own line first, which says why.
  if (Display* display = XOpenDisplay(nullptr)) {
    XCloseDisplay(display);
    return std::nullopt;
  }
  return std::string(texts::displayNotOpenedBefore) + name + std::string(texts::displayNotOpenedAfter) + "\n" +
         std::string(texts::noDisplayHelp) + "\n";
}

}  // namespace tessline::platform::desktop
