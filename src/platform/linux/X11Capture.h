#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <string>

#include "platform/CaptureService.h"
#include "platform/linux/X11CaptureStream.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11Displays.h"

namespace tessline::platform::desktop {

// Screen capture of an X display (see X11CaptureStream for how pictures are taken).
//
// Display filters name a monitor by the DisplayID of X11Displays; window filters name an X
// window. X has no way to leave some applications' windows out of a picture of the root window:
// `excludedBundleIdentifiers` is kept in the filter but the host's own windows (curtain, laser
// dot) do show in a display picture, so `canLeaveOutOwnWindows` says no.
//
// Main loop only; `loop` and `displays` outlive it and every stream it made. Each stream opens its
// own connection to the same display on its own thread.
class X11Capture final : public CaptureService {
 public:
  X11Capture(MainLoop& loop, const X11Displays& displays, std::string displayName = {});
  ~X11Capture() override;
  X11Capture(const X11Capture&) = delete;
  X11Capture& operator=(const X11Capture&) = delete;

  bool canLeaveOutOwnWindows() const override;
  Result<ContentFilter> displayFilter(DisplayID display,
                                      std::vector<std::string> excludedBundleIdentifiers) override;
  Result<ContentFilter> windowFilter(WindowID window) override;
  std::shared_ptr<CaptureStream> makeStream(const ContentFilter& filter,
                                            const CaptureSettings& settings,
                                            StopHandler onStopWithError) override;

 private:
  MainLoop& loop_;
  const X11Displays& displays_;
  std::string displayName_;
  X11Connection display_;  // for window geometry
  std::shared_ptr<CaptureThreads> threads_ = std::make_shared<CaptureThreads>();
};

}  // namespace tessline::platform::desktop
