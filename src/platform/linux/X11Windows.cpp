/*
 * Finds the application windows of an X screen and describes each with its title, frame, layer,
 * visibility and owning process. `list` takes the order from `stacking` and calls `read` for every
 * window; `read` collects the properties through `text` and `cardinals`. Windows belong to other
 * programs and can vanish at any moment, so a window whose reading fails is left out and the rest
 * of the list still stands.
 */
#include "platform/linux/X11Windows.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

#include <algorithm>
#include <fstream>

#include "platform/linux/X11ErrorTrap.h"

namespace tessline::platform::desktop {
namespace {

// Window layers in the sense of the listing: 0 is an ordinary application window. The other
// values only need to differ from 0 and from each other.
constexpr int kDesktopLayer = -1000, kDockLayer = 20, kOverlayLayer = 25;

}  // namespace

// A process that has ended has no such file; the read then fails and the name stays empty.
std::string processName(ProcessID process) {
  std::ifstream file("/proc/" + std::to_string(process) + "/comm");
  std::string name;
  std::getline(file, name);
  return name;
}

namespace {

// The process of the X client that made `window`, from the X-Resource extension (the server
// knows it for local clients): for windows that do not name their process in _NET_WM_PID, as
// xeyes and xlogo do not.
std::optional<ProcessID> clientProcess(Display* display, Window window) {
  int eventBase = 0, errorBase = 0;
  if (!XResQueryExtension(display, &eventBase, &errorBase)) return std::nullopt;
  XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  if (XResQueryClientIds(display, 1, &spec, &count, &values) != Success) return std::nullopt;
  std::optional<ProcessID> process;
  // Takes the first answer of the PID kind with a positive number. Finding none leaves the result
  // empty, and the values are freed either way.
  for (long i = 0; i < count && !process; ++i)
    if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID)
      if (const pid_t pid = XResGetClientPid(&values[i]); pid > 0) process = static_cast<ProcessID>(pid);
  XResClientIdsDestroy(count, values);
  return process;
}

}  // namespace

// Accepts any property type, since titles come as STRING or UTF8_STRING, but only 8-bit data; the
// bytes are returned undecoded. The length limit counts 32-bit units, so at most 256 KiB is read.
// A missing property gives nothing, whereas one that is present but empty gives an empty string.
std::optional<std::string> X11Windows::text(Window window, const char* property) const {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display_, window, atom(property), 0, 1 << 16, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) != Success ||
      !data) {
    return std::nullopt;
  }
  std::optional<std::string> result;
  if (format == 8) result = std::string(reinterpret_cast<char*>(data), count);
  XFree(data);
  return result;
}

// A missing property, another type and another format all give an empty list, so callers need only
// one check.
std::vector<unsigned long> X11Windows::cardinals(Window window, const char* property, Atom type) const {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  if (XGetWindowProperty(display_, window, atom(property), 0, 1 << 16, False, type, &actual, &format, &count,
                         &after, &data) == Success &&
      data) {
    if (format == 32) {
      auto* items = reinterpret_cast<unsigned long*>(data);  // Xlib widens 32-bit items to long
      values.assign(items, items + count);
    }
    XFree(data);
  }
  return values;
}

// Gives windows from bottom to top, which `list` relies on. The stacking list is tried first
// because `_NET_CLIENT_LIST` is in the order of mapping, not of stacking, and is only the second
// choice.
std::vector<Window> X11Windows::stacking() const {
  const Window root = DefaultRootWindow(display_);
  std::vector<Window> windows;
  for (const char* property : {"_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST"}) {
    for (unsigned long value : cardinals(root, property, XA_WINDOW)) windows.push_back(static_cast<Window>(value));
    // An empty list is treated like a missing one and leads on to the next source.
    if (!windows.empty()) return windows;
  }
  // No window manager: the top-level windows themselves, in stacking order.
  Window rootReturn = None, parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display_, root, &rootReturn, &parent, &children, &count) && children) {
    windows.assign(children, children + count);
    XFree(children);
  }
  return windows;
}

// Only the first type counts, as windows name their types in order of preference. A window without
// any is taken for an ordinary one, layer 0; a type not named here ends up in the overlay layer.
int X11Windows::layerOf(Window window) const {
  const auto types = cardinals(window, "_NET_WM_WINDOW_TYPE", XA_ATOM);
  if (types.empty()) return 0;
  const Atom type = static_cast<Atom>(types.front());
  if (type == atom("_NET_WM_WINDOW_TYPE_DESKTOP")) return kDesktopLayer;
  if (type == atom("_NET_WM_WINDOW_TYPE_DOCK")) return kDockLayer;
  if (type == atom("_NET_WM_WINDOW_TYPE_NORMAL") || type == atom("_NET_WM_WINDOW_TYPE_DIALOG") ||
      type == atom("_NET_WM_WINDOW_TYPE_UTILITY")) {
    return 0;
  }
  return kOverlayLayer;  // menus, tooltips, notifications, splash screens, toolbars
}

// A minimized window may still be mapped, so the map state alone does not show that it is out of
// sight.
bool X11Windows::isHidden(Window window) const {
  const Atom hidden = atom("_NET_WM_STATE_HIDDEN");
  for (unsigned long state : cardinals(window, "_NET_WM_STATE", XA_ATOM))
    if (static_cast<Atom>(state) == hidden) return true;
  return false;
}

std::optional<X11Windows::Entry> X11Windows::read(Window window) const {
  // Covers every request below, including those made inside the helpers. A window destroyed
  // halfway is thus noticed by the check at the end, and no half-filled entry is returned.
  X11ErrorTrap trap(display_);
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display_, window, &attributes) || trap.failed()) return std::nullopt;
  // Input-only windows have no pixels to show.
  if (attributes.c_class != InputOutput) return std::nullopt;
  int x = 0, y = 0;
  Window child = None;
  // Asks for the root position, because the attributes' x and y are relative to the parent.
  XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);

  Entry entry;
  entry.window.windowID = static_cast<WindowID>(window);
  entry.window.layer = layerOf(window);
  entry.window.onScreen = attributes.map_state == IsViewable && !isHidden(window);
  entry.window.title = text(window, "_NET_WM_NAME");
  if (!entry.window.title) entry.window.title = text(window, "WM_NAME");

  // Follows the same rule as `X11GlobalSpace::read`, primary monitor or else the first, and the
  // two must stay in step for frames and pointer positions to agree. With the main monitor at
  // (1920, 0) and scale 2, an 800 × 600 window at root (2120, 100) gets the frame (100, 50, 400,
  // 300).
  const auto monitors = X11Displays::readMonitors(display_);
  const auto main = std::find_if(monitors.begin(), monitors.end(), [](const auto& m) { return m.primary; });
  const int originX = monitors.empty() ? 0 : (main != monitors.end() ? main->x : monitors.front().x);
  const int originY = monitors.empty() ? 0 : (main != monitors.end() ? main->y : monitors.front().y);
  const double scale = X11Displays::readScale(display_);
  entry.window.frame = {(x - originX) / scale, (y - originY) / scale, attributes.width / scale,
                        attributes.height / scale};

  XClassHint hint{};
  if (XGetClassHint(display_, window, &hint)) {
    if (hint.res_class) entry.windowClass = hint.res_class;
    // Xlib allocates both strings for the caller, so the unused name is freed along with the
    // class.
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  // The window's own statement comes first; a missing or zero value falls back to asking the
  // server.
  if (const auto pids = cardinals(window, "_NET_WM_PID", XA_CARDINAL); !pids.empty() && pids.front() > 0)
    entry.processID = static_cast<ProcessID>(pids.front());
  else
    entry.processID = clientProcess(display_, window);
  // Without a title of its own the window goes by its class ("XEyes"), as applications do.
  if ((!entry.window.title || entry.window.title->empty()) && !entry.windowClass.empty())
    entry.window.title = entry.windowClass;
  // Without a known process the window is still listed, just with no owning application.
  if (entry.processID) {
    ShareableApplication application;
    application.processID = *entry.processID;
    application.bundleIdentifier = entry.windowClass;
    // The class serves as the name where there is one; otherwise the kernel's name for the process
    // does.
    application.applicationName = !entry.windowClass.empty() ? entry.windowClass : processName(*entry.processID);
    entry.window.owningApplication = application;
  }
  if (trap.failed()) return std::nullopt;  // the window went away while we read it
  return entry;
}

std::vector<X11Windows::Entry> X11Windows::list(bool excludeDesktopWindows) const {
  std::vector<Window> windows = stacking();
  // Turns bottom-to-top into front-to-back, so the topmost window comes first.
  std::reverse(windows.begin(), windows.end());
  std::vector<Entry> entries;
  for (Window window : windows) {
    auto entry = read(window);
    // Gone since the stacking was read, or not a window that can be shown.
    if (!entry) continue;
    if (excludeDesktopWindows && entry->window.layer == kDesktopLayer) continue;
    entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace tessline::platform::desktop
