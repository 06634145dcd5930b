#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/CaptureService.h"
#include "platform/MainLoop.h"
#include "platform/Result.h"

namespace tessline::platform::desktop {

// The machine's sound output, for the audio output of a display stream: the monitor of the
// sound server's default sink, recorded through libpulse (PulseAudio, or PipeWire's Pulse
// server) as 48 kHz mono 32-bit float. The server mixes down and resamples whatever plays.
// The host plays no sound of its own, so leaving out this process's sound needs nothing here.
//
// Threads: `start` and `stop` one after the other, never at once and never from the handler
// (`start` may run on a worker thread that is joined before `stop`). Samples
// reach the handler on the source's own thread (libpulse's threaded main loop), one at a time,
// in order; it is the stream's sound thread, where the conversion runs. After `stop` returns
// (and once the source is destroyed) the handler never runs again.
//
// A missing server fails `start` at once (no server is spawned). A server that goes away later
// ends the samples without a word; the picture carries on.
class PulseAudioSource {
 public:
  using SampleHandler = CaptureStream::AudioHandler;

  // How long `start` waits for the server at most.
  static constexpr Duration startTimeout = seconds(2);

  PulseAudioSource();
  ~PulseAudioSource();
  PulseAudioSource(const PulseAudioSource&) = delete;
  PulseAudioSource& operator=(const PulseAudioSource&) = delete;

  // Connects and starts recording; returns once samples flow or with the server's error.
  // Once per source; a second start fails.
  std::optional<Error> start(SampleHandler handler);
  // Stops recording. Safe when not started and when called twice.
  void stop();

  // The device recorded from (the default sink's monitor), once started.
  std::string device() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tessline::platform::desktop
