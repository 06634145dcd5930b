/*
 * Looks outputs up in the shared display list twice, first to describe one as a filter and later
 * to find its connector name for a stream, which connects to the compositor only when it begins.
 */
#include "platform/linux/WlrootsCapture.h"

#include "platform/linux/WlrootsCaptureStream.h"

namespace tessline::platform::desktop {

Result<ContentFilter> WlrootsCapture::displayFilter(DisplayID display,
                                                    std::vector<std::string> excludedBundleIdentifiers) {
  const auto bounds = displays_.bounds(display);
  const auto mode = displays_.currentMode(display);
  if (!bounds || !mode) return Error{"The display is not attached."};
  ContentFilter filter;
  filter.kind = ContentFilter::Kind::display;
  filter.display = display;
  // Carried along only: makeStream reads just the filter's kind and display, so these exclusions
  // do not change the picture.
  filter.excludedBundleIdentifiers = std::move(excludedBundleIdentifiers);
  filter.contentRect = *bounds;
  // Pixels per point: a mode 1280 wide with 2560 pixels gives 2. A width of zero gives 1 instead
  // of dividing by it.
  filter.pointPixelScale = mode->width > 0 ? mode->pixelWidth / mode->width : 1;
  return filter;
}

Result<ContentFilter> WlrootsCapture::windowFilter(WindowID) {
  return Error{"This desktop shares whole displays only."};
}

std::shared_ptr<CaptureStream> WlrootsCapture::makeStream(const ContentFilter& filter, const CaptureSettings& settings,
                                                          StopHandler onStopWithError) {
  // A connector no output has (a window, an output that has gone): the stream's start says the
  // display is not attached.
  std::string connector = "\n";
  if (filter.kind == ContentFilter::Kind::display) connector = displays_.connector(filter.display).value_or(connector);
  return std::make_shared<WlrootsCaptureStream>(loop_, display_, connector, settings, std::move(onStopWithError));
}

}  // namespace tessline::platform::desktop
