/*
 * Two flags that are only ever set carry a stream through its life: outputs are taken until
 * `start`, new settings between `start` and `stop`. A call at the wrong time is answered here
 * through the loop. An accepted one hands its completion to the subclass's `begin`, `reconfigure`
 * or `end`, which then has to answer it.
 */
#include "platform/linux/CaptureStreamBase.h"

namespace tessline::platform::desktop {

std::optional<Error> CaptureStreamBase::addScreenOutput(ScreenHandler handler) {
  if (started_ || hasScreenOutput_) return Error{"The screen output cannot be added now."};
  hasScreenOutput_ = true;
  screen_ = std::move(handler);
  return std::nullopt;
}

std::optional<Error> CaptureStreamBase::addAudioOutput(AudioHandler) {
  if (started_ || hasAudioOutput_) return Error{"The audio output cannot be added now."};
  hasAudioOutput_ = true;
  return std::nullopt;
}

void CaptureStreamBase::answer(Completion completion, std::optional<Error> error) {
  loop_.post([completion = std::move(completion), error = std::move(error)] {
    if (completion) completion(error);
  });
}

void CaptureStreamBase::start(Completion completion) {
  if (started_) return answer(std::move(completion), Error{"The capture was already started."});
  // Set before `begin`, so that a call made from inside it already finds the stream started.
  started_ = true;
  begin(std::move(screen_), std::move(completion));
}

void CaptureStreamBase::updateConfiguration(const CaptureSettings& settings, Completion completion) {
  if (!started_ || stopped_) return answer(std::move(completion), Error{"The capture is not running."});
  reconfigure(settings, std::move(completion));
}

void CaptureStreamBase::stop(Completion completion) {
  // A repeated stop is no error, and may be answered before the first one's `end` has finished.
  if (!started_ || stopped_) return answer(std::move(completion), std::nullopt);
  stopped_ = true;
  end(std::move(completion));
}

}  // namespace tessline::platform::desktop
