/*
 * Records the default sink's monitor through libpulse and hands each fragment on as a float
 * sample. Starting runs on the caller's thread: it connects a context, asks for the sink's name
 * and connects a stream, sleeping on the main loop's condition while callbacks on the pulse thread
 * report progress. Once the stream is ready, the read callback alone carries the data. The loop
 * lock guards what both threads touch, and teardown undoes a full or a partial start alike.
 */
#include "platform/linux/PulseAudioSource.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace tessline::platform::desktop {

namespace {

constexpr pa_sample_spec requestedSpec{PA_SAMPLE_FLOAT32NE, 48000, 1};
// Small fragments keep the delay to the viewer short; the conversion cost per call is tiny.
constexpr pa_usec_t fragmentUsec = 20'000;

}  // namespace

// Handed to libpulse as the raw `self` pointer of each callback, so it must stay in place and
// outlive the loop thread.
struct PulseAudioSource::State {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  SampleHandler handler;  // read on the pulse thread only while running
  std::string device;
  bool started = false;
  // Set on the pulse thread under the loop lock.
  bool timedOut = false;
  std::string defaultSink;
  bool serverInfoDone = false;

  // The state callbacks only wake the waiting thread, which then looks at the state itself. They
  // run with the loop lock held, so no change can slip in between its check and its wait.
  static void onContextState(pa_context*, void* self) {
    pa_threaded_mainloop_signal(static_cast<State*>(self)->loop, 0);
  }
  static void onStreamState(pa_stream*, void* self) {
    pa_threaded_mainloop_signal(static_cast<State*>(self)->loop, 0);
  }
  static void onTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* state = static_cast<State*>(self);
    state->timedOut = true;
    pa_threaded_mainloop_signal(state->loop, 0);
  }
  static void onServerInfo(pa_context*, const pa_server_info* info, void* self) {
    auto* state = static_cast<State*>(self);
    // `info` is null when the query fails; the done flag is set all the same, so the wait ends
    // early instead of using up the deadline.
    if (info && info->default_sink_name) state->defaultSink = info->default_sink_name;
    state->serverInfoDone = true;
    pa_threaded_mainloop_signal(state->loop, 0);
  }
  static void onRead(pa_stream* stream, size_t, void* self) {
    static_cast<State*>(self)->read(stream);
  }

  // Drains everything buffered, as one callback may stand for several fragments. The handler runs
  // right here, with the loop lock held, so a slow one delays the next read.
  void read(pa_stream* s) {
    const pa_sample_spec* spec = pa_stream_get_sample_spec(s);
    for (;;) {
      const void* data = nullptr;
      size_t bytes = 0;
      // Zero bytes means the buffer is empty and nothing may be dropped; a hole has null data but
      // a size, and must be dropped like a fragment or the loop would meet it forever.
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
      // A hole (no data) is skipped, like a sample without a buffer.
      if (data && spec && spec->format == PA_SAMPLE_FLOAT32NE && handler) {
        AudioSample sample;
        sample.samples.resize(bytes / sizeof(float));
        // The fragment belongs to libpulse until the drop below, so the samples are copied out
        // first.
        std::memcpy(sample.samples.data(), data, sample.samples.size() * sizeof(float));
        sample.sampleRate = static_cast<int>(spec->rate);
        sample.channelCount = spec->channels;
        handler(std::move(sample));
      }
      pa_stream_drop(s);
    }
  }

  // Under the loop lock: waits until `done()` or the deadline.
  template <class Done>
  bool waitUntil(Done done, pa_usec_t deadline) {
    // The flag is cleared for each wait, as an earlier one may have run out. The deadline is a
    // point in time rather than a span, so a wait begun after it ends almost at once.
    timedOut = false;
    pa_time_event* timer = pa_context_rttime_new(context, deadline, &State::onTimeout, this);
    while (!done() && !timedOut) pa_threaded_mainloop_wait(loop);
    if (timer) pa_threaded_mainloop_get_api(loop)->time_free(timer);
    // Asks again instead of reporting the timer, so a result that arrives together with the
    // timeout still counts.
    return done();
  }

  std::string contextError() const {
    return pa_strerror(context ? pa_context_errno(context) : PA_ERR_UNKNOWN);
  }

  // Works after a start that failed at any step, since it frees only what exists, and a second
  // call finds no loop and returns.
  void tearDown() {
    if (!loop) return;
    pa_threaded_mainloop_lock(loop);
    if (stream) {
      // Callbacks are detached before disconnecting, so the disconnect itself calls nothing back.
      pa_stream_set_read_callback(stream, nullptr, nullptr);
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
      stream = nullptr;
    }
    if (context) {
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
      pa_context_unref(context);
      context = nullptr;
    }
    pa_threaded_mainloop_unlock(loop);
    // Stopping joins the loop thread, which needs the lock to finish; doing this while still
    // holding the lock would deadlock.
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
    loop = nullptr;
    // Released only once the thread that calls it has ended.
    handler = nullptr;
  }

  std::optional<Error> begin(SampleHandler sampleHandler);
};

std::optional<Error> PulseAudioSource::State::begin(SampleHandler sampleHandler) {
  handler = std::move(sampleHandler);
  loop = pa_threaded_mainloop_new();
  if (!loop) return Error{"The sound server could not be reached."};
  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Tessline");
  pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "screen-capture");
  context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop), "Tessline", properties);
  pa_proplist_free(properties);
  if (!context) return Error{"The sound server could not be reached."};
  pa_context_set_state_callback(context, &State::onContextState, this);
  if (pa_threaded_mainloop_start(loop) < 0) return Error{"The sound server could not be reached."};

  // One deadline is shared by all the waits below: if the context takes 1.5 of the 2 seconds, half
  // a second is left for the rest.
  const pa_usec_t deadline =
      pa_rtclock_now() +
      static_cast<pa_usec_t>(std::chrono::duration_cast<std::chrono::microseconds>(startTimeout).count());
  pa_threaded_mainloop_lock(loop);
  // Unlocks on every return path, so that the teardown after an error can stop the loop.
  struct Unlock {
    pa_threaded_mainloop* loop;
    ~Unlock() { pa_threaded_mainloop_unlock(loop); }
  } unlock{loop};

  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return Error{contextError()};
  }
  const auto contextSettled = [this] {
    const auto s = pa_context_get_state(context);
    // Settled means ready or failed for good; the states in between count as good and keep the
    // wait going.
    return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
  };
  if (!waitUntil(contextSettled, deadline)) return Error{"The sound server did not answer in time."};
  if (pa_context_get_state(context) != PA_CONTEXT_READY) return Error{contextError()};

  // The default sink's monitor; without an answer the server's own name for it.
  if (pa_operation* op = pa_context_get_server_info(context, &State::onServerInfo, this)) {
    waitUntil([this] { return serverInfoDone; }, deadline);
    // After a timeout the query may still be pending; cancelling it keeps a late answer from
    // calling back. After an answer this changes nothing.
    pa_operation_cancel(op);
    pa_operation_unref(op);
  }
  device = defaultSink.empty() ? std::string("@DEFAULT_MONITOR@") : defaultSink + ".monitor";

  stream = pa_stream_new(context, "Shared sound", &requestedSpec, nullptr);
  if (!stream) return Error{contextError()};
  pa_stream_set_state_callback(stream, &State::onStreamState, this);
  pa_stream_set_read_callback(stream, &State::onRead, this);
  pa_buffer_attr attributes;
  // The value -1 leaves a field to the server; only the fragment size is chosen here.
  attributes.maxlength = static_cast<uint32_t>(-1);
  attributes.tlength = static_cast<uint32_t>(-1);
  attributes.prebuf = static_cast<uint32_t>(-1);
  attributes.minreq = static_cast<uint32_t>(-1);
  // 20 ms at 48000 Hz is 960 mono samples of 4 bytes, so 3840 bytes.
  attributes.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(fragmentUsec, &requestedSpec));
  if (pa_stream_connect_record(stream, device.c_str(), &attributes, PA_STREAM_ADJUST_LATENCY) < 0) {
    return Error{contextError()};
  }
  const auto streamSettled = [this] {
    const auto s = pa_stream_get_state(stream);
    return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
  };
  if (!waitUntil(streamSettled, deadline)) return Error{"The sound server did not answer in time."};
  if (pa_stream_get_state(stream) != PA_STREAM_READY) return Error{contextError()};
  return std::nullopt;
}

PulseAudioSource::PulseAudioSource() : state_(std::make_unique<State>()) {}

PulseAudioSource::~PulseAudioSource() { stop(); }

std::optional<Error> PulseAudioSource::start(SampleHandler handler) {
  if (state_->started) return Error{"The sound capture was already started."};
  // Never reset, so a source that failed or was stopped cannot be started again.
  state_->started = true;
  auto error = state_->begin(std::move(handler));
  if (error) state_->tearDown();
  return error;
}

void PulseAudioSource::stop() { state_->tearDown(); }

// Teardown leaves the name in place, so it can still be read after `stop`.
std::string PulseAudioSource::device() const { return state_->device; }

}  // namespace tessline::platform::desktop
