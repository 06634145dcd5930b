#pragma once

#include <memory>

#include "platform/MainLoop.h"
#include "platform/ShareableContent.h"
#include "platform/WindowServer.h"
#include "platform/linux/WlrootsDisplays.h"

namespace tessline::platform::desktop {

// What a wlroots desktop lets the host share: its outputs, and no window. screencopy copies whole
// outputs only and a client outside the desktop names no other client's windows, so the list of
// windows is empty and the window server knows none. Main loop only.
class WlrootsShareableContent final : public ShareableContent, public WindowServer {
 public:
  WlrootsShareableContent(MainLoop& loop, std::shared_ptr<const WlrootsDisplays> displays)
      : loop_(loop), displays_(std::move(displays)) {}

  void query(Options options, Completion completion) override;
  std::vector<WindowInfo> windowInfo(WindowID) const override { return {}; }

 private:
  MainLoop& loop_;
  std::shared_ptr<const WlrootsDisplays> displays_;
};

}  // namespace tessline::platform::desktop
