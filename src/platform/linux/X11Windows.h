#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/Geometry.h"
#include "platform/ShareableContent.h"
#include "platform/linux/X11Displays.h"

namespace tessline::platform::desktop {

// Reads the application windows of an X screen the way a window manager publishes them (EWMH:
// _NET_CLIENT_LIST_STACKING, _NET_WM_PID, _NET_WM_NAME, WM_CLASS, _NET_WM_WINDOW_TYPE,
// _NET_WM_STATE). Without a window manager the mapped top-level windows stand in.
//
// Application identity on X: the process is _NET_WM_PID; the name and the "bundle identifier"
// are the WM_CLASS class (what desktop entries match as StartupWMClass), else the process's
// command name. Frames are in points from the main monitor's top-left corner (X11Displays).
// Any thread, with a connection of its own.
class X11Windows {
 public:
  struct Entry {
    ShareableWindow window;
    std::optional<ProcessID> processID;
    std::string windowClass;  // WM_CLASS class, empty when unset
  };

  explicit X11Windows(Display* display) : display_(display) {}

  // Front to back.
  std::vector<Entry> list(bool excludeDesktopWindows) const;
  // One window, freshly read; none when it does not exist (any more).
  std::optional<Entry> read(Window window) const;

 private:
  std::vector<Window> stacking() const;  // bottom to top
  Atom atom(const char* name) const { return XInternAtom(display_, name, False); }
  std::optional<std::string> text(Window window, const char* property) const;
  std::vector<unsigned long> cardinals(Window window, const char* property, Atom type) const;
  int layerOf(Window window) const;
  bool isHidden(Window window) const;

  Display* display_;
};

// The command name of a process (/proc/PID/comm), empty when unreadable.
std::string processName(ProcessID process);

}  // namespace tessline::platform::desktop
