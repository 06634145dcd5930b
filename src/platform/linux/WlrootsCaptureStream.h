#pragma once

#include <memory>
#include <string>

#include "platform/CaptureService.h"
#include "platform/linux/CaptureStreamBase.h"

namespace tessline::platform::desktop {

// One capture of an output of a wlroots compositor through zwlr_screencopy_manager_v1, on a
// connection and pixel thread of its own. Frames are copied into shared memory. Where the
// compositor offers copy_with_damage (version 2 on), it answers only once the output has changed,
// so a still screen costs nothing and sends nothing; its damage names the rows to compare. A
// copy whose pixels equal the last picture's sends nothing either. Pictures go out scaled to the
// settings' size (LibyuvScaler), lent to the handler as the X11 stream lends its frames, at most
// one per `minimumFrameInterval`. `showsCursor` applies from the next frame on. Audio outputs are
// accepted but never fed: sound comes from its own path.
//
// The stream ends by itself (StopHandler, on the pixel thread) when the compositor goes or keeps
// failing the output's frames. Everything else follows CaptureStream's contract
// (CaptureStreamBase).
class WlrootsCaptureStream final : public CaptureStreamBase {
 public:
  // `display` as WAYLAND_DISPLAY takes it (empty: $WAYLAND_DISPLAY); `output` a connector name
  // (empty: the first output).
  WlrootsCaptureStream(MainLoop& loop, std::string display, std::string output, CaptureSettings settings,
                       CaptureService::StopHandler onStopWithError);
  ~WlrootsCaptureStream() override;
  WlrootsCaptureStream(const WlrootsCaptureStream&) = delete;
  WlrootsCaptureStream& operator=(const WlrootsCaptureStream&) = delete;


 private:
  class Worker;

  void begin(ScreenHandler screen, Completion completion) override;
  void reconfigure(const CaptureSettings& settings, Completion completion) override;
  void end(Completion completion) override;

  const std::string display_, output_;
  CaptureSettings settings_;
  CaptureService::StopHandler onStopWithError_;
  std::unique_ptr<Worker> worker_;  // while running
};

}  // namespace tessline::platform::desktop
