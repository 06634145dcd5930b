/*
 * Describes a monitor as a capture filter and makes streams that record it. The display ID links
 * the two steps: the filter carries it, and makeStream looks it up again to find the connector.
 */
#include "platform/linux/MutterCapture.h"

#include "platform/linux/MutterCaptureStream.h"

namespace tessline::platform::desktop {

Result<ContentFilter> MutterCapture::displayFilter(DisplayID display,
                                                   std::vector<std::string> excludedBundleIdentifiers) {
  const auto monitors = displays_->read();
  // A failed read and an unknown ID both end as a null `monitor`, and so in the same error.
  const MutterMonitor* monitor = monitors ? monitors->find(display) : nullptr;
  if (!monitor) return Error{"The display is not attached."};
  ContentFilter filter;
  filter.kind = ContentFilter::Kind::display;
  filter.display = display;
  filter.excludedBundleIdentifiers = std::move(excludedBundleIdentifiers);
  // Dereferenced only after `find` has succeeded for the same ID in the same `monitors`.
  filter.contentRect = *monitors->bounds(display);
  // A scale of zero or less becomes 1.
  filter.pointPixelScale = monitor->scale > 0 ? monitor->scale : 1;
  return filter;
}

Result<ContentFilter> MutterCapture::windowFilter(WindowID) {
  return Error{"A GNOME Wayland session records whole monitors only."};
}

std::shared_ptr<CaptureStream> MutterCapture::makeStream(const ContentFilter& filter, const CaptureSettings& settings,
                                                         StopHandler onStopWithError) {
  QString connector;
  if (const auto monitors = displays_->read())
    if (const MutterMonitor* monitor = monitors->find(filter.display))
      connector = QString::fromStdString(monitor->connector);
  // A display that went meanwhile: Mutter refuses the recording, and the start says so.
  if (connector.isEmpty()) connector = QStringLiteral("-");
  // Bounds and scale come from the filter, as they were when it was made; only the connector is
  // read afresh.
  return std::make_shared<MutterCaptureStream>(
      loop_, bus_, connector, settings, std::move(onStopWithError),
      MutterCaptureStream::Link{live_, filter.contentRect, filter.pointPixelScale});
}

}  // namespace tessline::platform::desktop
