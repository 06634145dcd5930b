#pragma once

#include <QDBusConnection>

#include <memory>

#include "platform/CaptureService.h"
#include "platform/MainLoop.h"
#include "platform/linux/MutterDisplayConfig.h"
#include "platform/linux/MutterLiveSession.h"

namespace tessline::platform::desktop {

// Screen capture of a GNOME Wayland session: one MutterCaptureStream per display filter, each
// recording the monitor the display ID names. A monitor recording shows every window on it, the
// host's own too, so `canLeaveOutOwnWindows` is false (no privacy curtain); windows are not
// offered, and a window filter is refused.
//
// Main loop only; `loop` outlives it and every stream it made.
class MutterCapture final : public CaptureService {
 public:
  MutterCapture(MainLoop& loop, QDBusConnection bus, std::shared_ptr<const MutterDisplayConfig> displays,
                std::shared_ptr<MutterLiveSession> live)
      : loop_(loop), bus_(std::move(bus)), displays_(std::move(displays)), live_(std::move(live)) {}

  bool canLeaveOutOwnWindows() const override { return false; }
  Result<ContentFilter> displayFilter(DisplayID display, std::vector<std::string> excludedBundleIdentifiers) override;
  Result<ContentFilter> windowFilter(WindowID window) override;
  std::shared_ptr<CaptureStream> makeStream(const ContentFilter& filter, const CaptureSettings& settings,
                                            StopHandler onStopWithError) override;

 private:
  MainLoop& loop_;
  QDBusConnection bus_;
  std::shared_ptr<const MutterDisplayConfig> displays_;
  std::shared_ptr<MutterLiveSession> live_;
};

}  // namespace tessline::platform::desktop
