#pragma once

#include <memory>

#include "platform/MainLoop.h"
#include "platform/ShareableContent.h"
#include "platform/WindowServer.h"
#include "platform/linux/MutterDisplayConfig.h"

namespace tessline::platform::desktop {

// What a GNOME Wayland session lets the host share: its monitors, and no window. Plain Mutter
// names no windows to a client outside the shell (window ids come only from the shell's own
// allow-listed interfaces) and a monitor recording cannot leave windows out, so the list of
// windows is empty and the window server knows none. Main loop only.
class MutterShareableContent final : public ShareableContent, public WindowServer {
 public:
  MutterShareableContent(MainLoop& loop, std::shared_ptr<const MutterDisplayConfig> displays)
      : loop_(loop), displays_(std::move(displays)) {}

  void query(Options options, Completion completion) override;
  std::vector<WindowInfo> windowInfo(WindowID) const override { return {}; }

 private:
  MainLoop& loop_;
  std::shared_ptr<const MutterDisplayConfig> displays_;
};

}  // namespace tessline::platform::desktop
