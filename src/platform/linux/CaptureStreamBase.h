#pragma once

#include "platform/CaptureService.h"
#include "platform/MainLoop.h"

namespace tessline::platform::desktop {

// What every capture stream of this platform does the same way under CaptureStream's contract:
// one output of each kind, added before the start; one start; no new settings before it; a stop
// before the start answered at once; every completion on the loop's next turn, never inside the
// call. A stream says only how it starts (with the screen handler, none when no screen output
// was added), takes new settings and stops. Main loop only; the loop outlives the stream.
class CaptureStreamBase : public CaptureStream {
 public:
  std::optional<Error> addScreenOutput(ScreenHandler handler) final;
  std::optional<Error> addAudioOutput(AudioHandler handler) final;
  void start(Completion completion) final;
  void updateConfiguration(const CaptureSettings& settings, Completion completion) final;
  void stop(Completion completion) final;

 protected:
  explicit CaptureStreamBase(MainLoop& loop) : loop_(loop) {}

  // Each runs at most once, `begin` first.
  virtual void begin(ScreenHandler screen, Completion completion) = 0;
  virtual void reconfigure(const CaptureSettings& settings, Completion completion) = 0;
  virtual void end(Completion completion) = 0;

  // Runs `completion` with `error` on the loop's next turn.
  void answer(Completion completion, std::optional<Error> error);

  MainLoop& loop_;

 private:
  ScreenHandler screen_;
  bool started_ = false;
  bool stopped_ = false;
  bool hasScreenOutput_ = false;
  bool hasAudioOutput_ = false;
};

}  // namespace tessline::platform::desktop
