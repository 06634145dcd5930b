#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/CaptureService.h"

namespace tessline::platform::desktop {

// Adds the machine's sound to the streams of another capture service, whose streams take audio
// outputs without feeding them (X11Capture). The picture is the inner stream's alone: filters,
// screen output, configuration and the end of the stream pass straight through. A stream given
// an audio output also owns one recorder, started once the inner stream has started and stopped
// before the inner stream is asked to stop (and when the stream goes), so that no sample reaches
// the audio output after the stop. A recorder that cannot start (no sound server) costs the
// session its sound, never its picture: the start still succeeds.
//
// Main loop only, like the service it wraps. Starting a recorder may hold the main loop for as
// long as the recorder takes to start (PulseAudioSource: at most its `startTimeout`).
class SoundCaptureService final : public CaptureService {
 public:
  // Records the sound for one stream. `start` at most once, on the main loop; samples reach the
  // handler on the recorder's own thread, one at a time, and never after `stop` has returned
  // (nor once the recorder is destroyed). `stop` is safe without a start and when repeated.
  class Recorder {
   public:
    virtual ~Recorder() = default;
    virtual std::optional<Error> start(CaptureStream::AudioHandler handler) = 0;
    virtual void stop() = 0;
  };
  using RecorderFactory = std::function<std::unique_ptr<Recorder>()>;

  // `makeRecorder` is asked once for each stream that has an audio output when it starts.
  SoundCaptureService(std::shared_ptr<CaptureService> inner, RecorderFactory makeRecorder);

  // Recorders of the default sink's monitor through the sound server (PulseAudioSource).
  static RecorderFactory soundServerRecorders();

  bool canLeaveOutOwnWindows() const override;
  Result<ContentFilter> displayFilter(DisplayID display,
                                      std::vector<std::string> excludedBundleIdentifiers) override;
  Result<ContentFilter> windowFilter(WindowID window) override;
  std::shared_ptr<CaptureStream> makeStream(const ContentFilter& filter, const CaptureSettings& settings,
                                            StopHandler onStopWithError) override;

 private:
  class Stream;

  std::shared_ptr<CaptureService> inner_;
  RecorderFactory makeRecorder_;
};

}  // namespace tessline::platform::desktop
