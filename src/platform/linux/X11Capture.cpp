/*
 * Turns a monitor or window into a `ContentFilter` and makes the streams that capture it. Its own
 * connection serves only to ask about windows and extensions; pixels are read by the streams on
 * their threads. Those threads are registered in the shared `threads_`, through which the
 * destructor ends them.
 */
#include "platform/linux/X11Capture.h"

#include <unistd.h>

#include <algorithm>

#include "platform/linux/X11CaptureStream.h"
#include "platform/linux/X11ComposedDisplaySource.h"
#include "platform/linux/X11ErrorTrap.h"

namespace tessline::platform::desktop {

unsigned long X11Capture::currentProcess() { return static_cast<unsigned long>(getpid()); }

X11Capture::X11Capture(MainLoop& loop, const X11Displays& displays, std::string displayName,
                       unsigned long ownProcess)
    : loop_(loop), displays_(displays), displayName_(std::move(displayName)), ownProcess_(ownProcess) {
  // Every stream's thread has its own connection; this makes Xlib's shared state safe for them.
  XInitThreads();
  // If the display cannot be opened, `composable_` stays false and `windowFilter` returns an
  // error.
  display_ = X11Connection::open(displayName_);
  composable_ = display_ && X11ComposedDisplaySource::available(display_);
}

X11Capture::~X11Capture() {
  // Asks the threads still running to quit and waits at most three seconds. Each thread shares
  // `threads_`, so a slower one can still report its end.
  threads_->quitAndWait(seconds(3));
}

bool X11Capture::canLeaveOutOwnWindows() const {
  // A grab of the root window shows every window on it, ours too: the streams compose the
  // picture from the other windows instead, which needs Composite and RENDER.
  return composable_;
}

Result<ContentFilter> X11Capture::displayFilter(DisplayID display,
                                                std::vector<std::string> excludedBundleIdentifiers) {
  const auto bounds = displays_.bounds(display);
  if (!bounds) return Error{"The display is not attached."};
  ContentFilter filter;
  filter.kind = ContentFilter::Kind::display;
  filter.display = display;
  filter.excludedBundleIdentifiers = std::move(excludedBundleIdentifiers);
  filter.contentRect = *bounds;
  filter.pointPixelScale = displays_.scale();
  return filter;
}

Result<ContentFilter> X11Capture::windowFilter(WindowID window) {
  if (!display_) return Error{"Cannot open the X display."};
  // The window may vanish at any moment, and Xlib's default handler ends the process on the
  // resulting BadWindow; the trap turns it into a failure to check.
  X11ErrorTrap trap(display_);
  XWindowAttributes attributes{};
  const Status found = XGetWindowAttributes(display_, window, &attributes);
  if (trap.failed() || !found) return Error{"The window is no longer available."};
  if (attributes.map_state != IsViewable) return Error{"The window is not on screen."};
  Window child = None;
  int x = 0, y = 0;
  // The attributes give a position relative to the parent, often a window manager's frame, so the
  // window's corner is translated to the root.
  XTranslateCoordinates(display_, window, DefaultRootWindow(display_.get()), 0, 0, &x, &y, &child);
  if (trap.failed()) return Error{"The window is no longer available."};

  // Points from the main monitor's corner, as the displays report them.
  const auto monitors = displays_.monitors();
  const auto main = std::find_if(monitors.begin(), monitors.end(), [](const auto& m) { return m.primary; });
  const auto& origin = main != monitors.end() ? *main : monitors.front();
  const double scale = displays_.scale();
  ContentFilter filter;
  filter.kind = ContentFilter::Kind::window;
  filter.window = window;
  // Pixels to points: at scale 2, x 2120 with the main monitor at 1920 gives 100, and a width of
  // 800 gives 400.
  filter.contentRect = {(x - origin.x) / scale, (y - origin.y) / scale, attributes.width / scale,
                        attributes.height / scale};
  filter.pointPixelScale = scale;
  return filter;
}

std::shared_ptr<CaptureStream> X11Capture::makeStream(const ContentFilter& filter,
                                                      const CaptureSettings& settings,
                                                      StopHandler onStopWithError) {
  // Only the kind and the ids go on, not the filter's rectangle: the stream finds the current
  // region itself.
  X11CaptureStream::Source source{filter.kind, filter.display, filter.window, ownProcess_};
  return std::make_shared<X11CaptureStream>(loop_, displayName_, source, settings,
                                            std::move(onStopWithError), threads_);
}

}  // namespace tessline::platform::desktop
