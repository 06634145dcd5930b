#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/CaptureService.h"
#include "platform/MainLoop.h"

namespace tessline::platform::desktop {

// Adds the machine's sound to the streams of another capture service, whose streams take audio
// outputs without feeding them (X11Capture). The picture is the inner stream's alone: filters,
// screen output, configuration and the end of the stream pass straight through. A stream given
// an audio output also owns one recorder, started once the inner stream has started and stopped
// before the inner stream is asked to stop (and when the stream goes), so that no sample reaches
// the audio output after the stop. The stream's start completes once both run. A recorder that
// cannot start (no sound server) fails the start with its description, and the picture is
// stopped again: a session that promises sound never silently goes without.
//
// Main loop only, like the service it wraps. A recorder starts off the main loop (the sound
// server may take up to PulseAudioSource's `startTimeout` to answer) and reports back on it.
class SoundCaptureService final : public CaptureService {
 public:
  // Records the sound for one stream. `start` at most once, on the main loop; it returns at once
  // and `started` runs later on the main loop with the outcome, unless `stop` or the recorder's
  // destruction came first. Samples reach the handler on the recorder's own thread, one at a
  // time, and never after `stop` has returned (nor once the recorder is destroyed). `stop` is
  // safe without a start, during one (it waits for the start to finish) and when repeated.
  class Recorder {
   public:
    using Started = std::function<void(std::optional<Error>)>;
    virtual ~Recorder() = default;
    virtual void start(CaptureStream::AudioHandler handler, Started started) = 0;
    virtual void stop() = 0;
  };
  using RecorderFactory = std::function<std::unique_ptr<Recorder>()>;

  // `makeRecorder` is asked once for each stream that has an audio output when it starts.
  SoundCaptureService(std::shared_ptr<CaptureService> inner, RecorderFactory makeRecorder);

  // Recorders of the default sink's monitor through the sound server (PulseAudioSource), started
  // on a thread of their own and reporting on `loop`, which must outlive them.
  static RecorderFactory soundServerRecorders(MainLoop& loop);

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
