#include "platform/linux/X11Displays.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/linux/X11ErrorTrap.h"

namespace tessline::platform::desktop {

namespace {

// Copies the text because XGetAtomName's string has to be released with XFree. An unknown atom
// raises a protocol error, so the caller holds a trap.
std::string atomName(Display* display, Atom atom) {
  char* text = XGetAtomName(display, atom);
  if (!text) return {};
  std::string name(text);
  XFree(text);
  return name;
}

// The monitor name from an EDID block (display descriptor 0xFC), empty when it has none.
std::string edidMonitorName(const unsigned char* edid, unsigned long length) {
  if (length < 128) return {};
  // The four 18-byte descriptors start at 54, 72, 90 and 108; the last one ends at 126, before the
  // block's two closing bytes.
  for (int offset = 54; offset + 18 <= 126; offset += 18) {
    const unsigned char* d = edid + offset;
    // Two leading zero bytes mark a display descriptor; in a timing descriptor they hold the pixel
    // clock, which is not zero.
    if (d[0] == 0 && d[1] == 0 && d[3] == 0xFC) {
      // The text field is 13 bytes, and a shorter name ends in a newline followed by spaces.
      // Without a newline, find() gives npos and all 13 are kept.
      std::string name(reinterpret_cast<const char*>(d + 5), 13);
      name = name.substr(0, name.find('\n'));
      while (!name.empty() && name.back() == ' ') name.pop_back();
      return name;
    }
  }
  return {};
}

std::string outputEdidName(Display* display, RROutput output) {
  // True looks the atom up without creating it, so None means that nothing on this server has used
  // the property yet.
  const Atom edidAtom = XInternAtom(display, RR_PROPERTY_RANDR_EDID, True);
  if (edidAtom == None) return {};
  unsigned char* data = nullptr;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  // The output may have gone since the monitors were read; the trap keeps that error from the
  // process's handler.
  X11ErrorTrap trap(display);
  // The length counts 32-bit units, so 256 asks for up to 1024 bytes.
  if (XRRGetOutputProperty(display, output, edidAtom, 0, 256, False, False, AnyPropertyType, &type,
                           &format, &items, &after, &data) != Success) {
    return {};
  }
  std::string name = format == 8 && data ? edidMonitorName(data, items) : std::string();
  if (data) XFree(data);
  return name;
}

}  // namespace

std::unique_ptr<X11Displays> X11Displays::open(const std::string& name, std::shared_ptr<const X11PixelScale> scale) {
  X11Connection display = X11Connection::open(name);
  if (!display) return nullptr;
  if (!scale) scale = X11PixelScale::open(name);
  // Keeps scale_ non-null, as scale() dereferences it unchecked.
  if (!scale) return nullptr;
  return std::unique_ptr<X11Displays>(new X11Displays(std::move(display), std::move(scale)));
}

X11Displays::~X11Displays() = default;

std::vector<X11Displays::Monitor> X11Displays::readMonitors(Display* display) {
  std::vector<Monitor> result;
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  const bool monitorsKnown = XRRQueryExtension(display, &eventBase, &errorBase) &&
                             XRRQueryVersion(display, &major, &minor) &&
                             (major > 1 || (major == 1 && minor >= 5));
  if (monitorsKnown) {
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
    for (int i = 0; i < count; ++i) {
      const XRRMonitorInfo& m = monitors[i];
      if (m.width <= 0 || m.height <= 0) continue;
      Monitor monitor{static_cast<DisplayID>(m.name), m.x, m.y, m.width, m.height, m.primary != 0, {}};
      // Copied, since XRRFreeMonitors releases the output lists together with the array.
      monitor.outputs.assign(m.outputs, m.outputs + std::max(m.noutput, 0));
      result.push_back(std::move(monitor));
    }
    if (monitors) XRRFreeMonitors(monitors);
  }
  // Also reached when RandR answers but lists no monitor with a size.
  if (result.empty()) {
    // No RandR 1.5: the whole screen is the one display, named like the screen.
    const int screen = DefaultScreen(display);
    const Atom name = XInternAtom(display, "screen", False);
    result.push_back({static_cast<DisplayID>(name), 0, 0, DisplayWidth(display, screen),
                      DisplayHeight(display, screen), true, {}});
  }
  return result;
}

bool X11Displays::monitorsChanged(XEvent& event, int randrEventBase) {
  const bool randr = randrEventBase >= 0 && event.type >= randrEventBase && event.type <= randrEventBase + RRNotify;
  const bool root = event.type == ConfigureNotify && event.xconfigure.window == DefaultRootWindow(event.xany.display);
  if (!randr && !root) return false;
  XRRUpdateConfiguration(&event);
  return true;
}

std::vector<X11Displays::Monitor> X11Displays::monitors() const { return readMonitors(display_); }

std::optional<X11Displays::Monitor> X11Displays::monitor(DisplayID display) const {
  for (auto& monitor : monitors()) {
    if (monitor.id == display) return monitor;
  }
  return std::nullopt;
}

namespace {

// The result refers into `monitors`, which must not be empty and must outlive its use.
const X11Displays::Monitor& mainOf(const std::vector<X11Displays::Monitor>& monitors) {
  const auto primary = std::find_if(monitors.begin(), monitors.end(), [](const auto& m) { return m.primary; });
  return primary != monitors.end() ? *primary : monitors.front();
}

}  // namespace

// With scale 2, a monitor at x 1920 beside a main one at x 0 starts at point 960; one to the left
// of the main monitor gets a negative x.
Rect X11Displays::pointRect(const Monitor& monitor, const Monitor& main, double scale) const {
  return {(monitor.x - main.x) / scale, (monitor.y - main.y) / scale, monitor.width / scale,
          monitor.height / scale};
}

std::optional<Rect> X11Displays::bounds(DisplayID display) const {
  const auto all = monitors();
  const double factor = scale();
  for (const auto& monitor : all) {
    if (monitor.id == display) return pointRect(monitor, mainOf(all), factor);
  }
  return std::nullopt;
}

std::optional<Displays::Mode> X11Displays::currentMode(DisplayID display) const {
  const auto found = monitor(display);
  if (!found) return std::nullopt;
  const double factor = scale();
  return Mode{found->width / factor, found->height / factor, found->width, found->height};
}

DisplayID X11Displays::mainDisplay() const { return mainOf(monitors()).id; }

std::vector<Displays::Screen> X11Displays::screens() const {
  const auto all = monitors();
  const Monitor& main = mainOf(all);
  const double factor = scale();
  const double mainHeight = main.height / factor;
  std::vector<Screen> result;
  auto add = [&](const Monitor& monitor) {
    const Rect global = pointRect(monitor, main, factor);
    // Flips y: with a main height of 1080, a monitor 200 below the main top and 600 high gets 1080
    // - 200 - 600 = 280. The main one gets 0.
    result.push_back({monitor.id, {global.x, mainHeight - global.y - global.height, global.width, global.height},
                      factor});
  };
  // The main display goes first, whatever its place in the server's list.
  add(main);
  for (const auto& monitor : all) {
    if (monitor.id != main.id) add(monitor);
  }
  return result;
}

std::string X11Displays::name(DisplayID display) const {
  const auto found = monitor(display);
  if (!found) return {};
  // The first output with an EDID name decides, even if the monitor spans several.
  for (const auto output : found->outputs) {
    const std::string edid = outputEdidName(display_, output);
    if (!edid.empty()) return edid;
  }
  X11ErrorTrap trap(display_);
  std::string name = atomName(display_, found->id);
  return trap.failed() ? std::string() : name;
}

}  // namespace tessline::platform::desktop
