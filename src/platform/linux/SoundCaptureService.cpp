#include "platform/linux/SoundCaptureService.h"

#include <thread>
#include <utility>

#include "platform/linux/PulseAudioSource.h"

namespace tessline::platform::desktop {

namespace {

// PulseAudioSource's start waits for the server: it runs on a thread of its own, joined before
// the source is stopped or goes.
class SoundServerRecorder final : public SoundCaptureService::Recorder {
 public:
  explicit SoundServerRecorder(MainLoop& loop) : loop_(loop) {}
  ~SoundServerRecorder() override {
    *alive_ = false;
    stop();
  }

  void start(CaptureStream::AudioHandler handler, Started started) override {
    starting_ = std::thread([this, handler = std::move(handler), started = std::move(started)]() mutable {
      std::optional<Error> error = source_.start(std::move(handler));
      loop_.post([alive = alive_, started = std::move(started), error = std::move(error)] {
        if (*alive && started) started(error);
      });
    });
  }
  void stop() override {
    if (starting_.joinable()) starting_.join();
    source_.stop();
  }

 private:
  MainLoop& loop_;
  // Read and written on the main loop only: the posted outcome runs there.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  PulseAudioSource source_;
  std::thread starting_;
};

}  // namespace

// The sound half of a stream lives apart from the stream so that the inner start completion,
// which runs also after the stream was dropped, finds out whether there still is one.
class SoundCaptureService::Stream final : public CaptureStream {
 public:
  Stream(std::shared_ptr<CaptureStream> inner, RecorderFactory makeRecorder)
      : inner_(std::move(inner)), sound_(std::make_shared<Sound>()) {
    sound_->makeRecorder = std::move(makeRecorder);
  }

  // The recorder stops before the inner stream (a member) goes.
  ~Stream() override { sound_->stop(); }

  std::optional<Error> addScreenOutput(ScreenHandler handler) override {
    return inner_->addScreenOutput(std::move(handler));
  }

  std::optional<Error> addAudioOutput(AudioHandler handler) override {
    if (started_ || sound_->handler) return Error{"The audio output cannot be added now."};
    sound_->handler = std::move(handler);
    return std::nullopt;
  }

  void start(Completion completion) override {
    started_ = true;
    inner_->start([weak = std::weak_ptr<Sound>(sound_), picture = std::weak_ptr<CaptureStream>(inner_),
                   completion = std::move(completion)](std::optional<Error> error) mutable {
      const auto sound = weak.lock();
      if (!sound || error) {
        if (completion) completion(std::move(error));
        return;
      }
      sound->start(weak, [picture, completion = std::move(completion)](std::optional<Error> soundError) {
        // No sound, no session: the picture goes too, and the start fails with the reason.
        if (soundError)
          if (const auto stream = picture.lock()) stream->stop(nullptr);
        if (completion) completion(std::move(soundError));
      });
    });
  }

  void updateConfiguration(const CaptureSettings& settings, Completion completion) override {
    inner_->updateConfiguration(settings, std::move(completion));
  }

  void stop(Completion completion) override {
    sound_->stop();
    inner_->stop(std::move(completion));
  }

 private:
  struct Sound {
    AudioHandler handler;  // none: the stream has no audio output
    RecorderFactory makeRecorder;
    std::unique_ptr<Recorder> recorder;
    bool stopped = false;

    Completion starting;  // the stream's start, while the recorder starts

    void start(const std::weak_ptr<Sound>& self, Completion completion) {
      if (stopped || !handler || !makeRecorder || !(recorder = makeRecorder())) return completion(std::nullopt);
      starting = std::move(completion);
      recorder->start(handler, [self](std::optional<Error> error) {
        if (const auto sound = self.lock()) sound->started(std::move(error));
      });
    }
    void started(std::optional<Error> error) {
      if (error) recorder.reset();
      if (Completion done = std::exchange(starting, nullptr)) done(std::move(error));
    }
    void stop() {
      stopped = true;
      if (auto stopping = std::exchange(recorder, nullptr)) stopping->stop();
      // Stopped while the recorder started: the start is over, without sound.
      if (Completion done = std::exchange(starting, nullptr)) done(std::nullopt);
    }
  };

  std::shared_ptr<CaptureStream> inner_;
  std::shared_ptr<Sound> sound_;
  bool started_ = false;
};

SoundCaptureService::SoundCaptureService(std::shared_ptr<CaptureService> inner, RecorderFactory makeRecorder)
    : inner_(std::move(inner)), makeRecorder_(std::move(makeRecorder)) {}

SoundCaptureService::RecorderFactory SoundCaptureService::soundServerRecorders(MainLoop& loop) {
  return [&loop] { return std::make_unique<SoundServerRecorder>(loop); };
}

bool SoundCaptureService::canLeaveOutOwnWindows() const { return inner_->canLeaveOutOwnWindows(); }

Result<ContentFilter> SoundCaptureService::displayFilter(DisplayID display,
                                                         std::vector<std::string> excludedBundleIdentifiers) {
  return inner_->displayFilter(display, std::move(excludedBundleIdentifiers));
}

Result<ContentFilter> SoundCaptureService::windowFilter(WindowID window) { return inner_->windowFilter(window); }

std::shared_ptr<CaptureStream> SoundCaptureService::makeStream(const ContentFilter& filter,
                                                               const CaptureSettings& settings,
                                                               StopHandler onStopWithError) {
  auto inner = inner_->makeStream(filter, settings, std::move(onStopWithError));
  if (!inner) return nullptr;
  return std::make_shared<Stream>(std::move(inner), makeRecorder_);
}

}  // namespace tessline::platform::desktop
