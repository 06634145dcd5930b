#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/MainLoop.h"
#include "platform/ShareableContent.h"
#include "platform/WindowServer.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11WindowInfoWatch.h"

namespace tessline::platform::desktop {

// The displays (RandR monitors, as X11Displays names them), the application windows (X11Windows)
// and their applications, plus this process, which is always a running application. The reads
// are short and made on the main loop; the answer is posted, as the interface requires. The
// record of the window last asked about is kept until an event says it may have changed
// (X11WindowInfoWatch): the window watch of a session asks every second.
class X11ShareableContent final : public ShareableContent, public WindowServer {
 public:
  // Opens its own connection to `displayName` ($DISPLAY when empty); nothing when that fails.
  static std::unique_ptr<X11ShareableContent> open(MainLoop& loop, ProcessIdentity ownProcess,
                                                   const std::string& displayName = {});
  ~X11ShareableContent() override;

  void query(Options options, Completion completion) override;
  std::vector<WindowInfo> windowInfo(WindowID window) const override;

 private:
  X11ShareableContent(MainLoop& loop, ProcessIdentity ownProcess, X11Connection display)
      : loop_(loop), ownProcess_(std::move(ownProcess)), display_(std::move(display)), watch_(display_) {}
  ShareableContentList read(Options options) const;

  MainLoop& loop_;
  ProcessIdentity ownProcess_;
  X11Connection display_;
  mutable X11WindowInfoWatch watch_;
  mutable std::vector<WindowInfo> kept_;  // of the window `watch_` follows
};

}  // namespace tessline::platform::desktop
