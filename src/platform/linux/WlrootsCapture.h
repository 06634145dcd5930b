#pragma once

#include <memory>
#include <string>

#include "platform/CaptureService.h"
#include "platform/linux/WlrootsDisplays.h"

namespace tessline::platform::desktop {

// Screen capture of a wlroots desktop (see WlrootsCaptureStream for how pictures are taken).
//
// Display filters name an output by the DisplayID of WlrootsDisplays. screencopy copies whole
// outputs as they are shown: windows cannot be captured on their own, so window filters fail, and
// a display picture shows the host's own windows too (`canLeaveOutOwnWindows` is false).
//
// Main loop only; `loop` and `displays` outlive it. Each stream has its own connection.
class WlrootsCapture final : public CaptureService {
 public:
  // `display` as WAYLAND_DISPLAY takes it; empty: $WAYLAND_DISPLAY.
  WlrootsCapture(MainLoop& loop, const WlrootsDisplays& displays, std::string display = {})
      : loop_(loop), displays_(displays), display_(std::move(display)) {}

  bool canLeaveOutOwnWindows() const override { return false; }
  Result<ContentFilter> displayFilter(DisplayID display,
                                      std::vector<std::string> excludedBundleIdentifiers) override;
  Result<ContentFilter> windowFilter(WindowID window) override;
  // A filter whose output has gone gives a stream that fails to start.
  std::shared_ptr<CaptureStream> makeStream(const ContentFilter& filter, const CaptureSettings& settings,
                                            StopHandler onStopWithError) override;

 private:
  MainLoop& loop_;
  const WlrootsDisplays& displays_;
  const std::string display_;
};

}  // namespace tessline::platform::desktop
