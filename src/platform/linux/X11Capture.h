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
// window. A display picture leaves out the windows of the process `ownProcess` (the host's
// curtain and laser dot, whatever `excludedBundleIdentifiers` says) where the server has
// Composite and RENDER (X11ComposedDisplaySource); without them it cannot, and
// `canLeaveOutOwnWindows` is false.
//
// Main loop only; `loop` and `displays` outlive it and every stream it made. Each stream opens its
// own connection to the same display on its own thread.
class X11Capture final : public CaptureService {
 public:
  X11Capture(MainLoop& loop, const X11Displays& displays, std::string displayName = {},
             unsigned long ownProcess = currentProcess());
  ~X11Capture() override;
  X11Capture(const X11Capture&) = delete;
  X11Capture& operator=(const X11Capture&) = delete;

  bool canLeaveOutOwnWindows() const override;
  Result<ContentFilter> displayFilter(DisplayID display,
                                      std::vector<std::string> excludedBundleIdentifiers) override;
  Result<ContentFilter> windowFilter(WindowID window) override;
  static unsigned long currentProcess();
  std::shared_ptr<CaptureStream> makeStream(const ContentFilter& filter,
                                            const CaptureSettings& settings,
                                            StopHandler onStopWithError) override;

 private:
  MainLoop& loop_;
  const X11Displays& displays_;
  std::string displayName_;
  unsigned long ownProcess_;
  X11Connection display_;  // for window geometry
  bool composable_ = false;
  std::shared_ptr<CaptureThreads> threads_ = std::make_shared<CaptureThreads>();
};

}  // namespace tessline::platform::desktop
