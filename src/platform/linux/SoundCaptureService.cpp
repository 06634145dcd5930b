#include "platform/linux/SoundCaptureService.h"

#include <utility>

#include "platform/linux/PulseAudioSource.h"

namespace tessline::platform::desktop {

namespace {

class SoundServerRecorder final : public SoundCaptureService::Recorder {
 public:
  std::optional<Error> start(CaptureStream::AudioHandler handler) override {
    return source_.start(std::move(handler));
  }
  void stop() override { source_.stop(); }

 private:
  PulseAudioSource source_;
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
    inner_->start([weak = std::weak_ptr<Sound>(sound_), completion = std::move(completion)](
                      std::optional<Error> error) {
      if (auto sound = weak.lock(); sound && !error) sound->start();
      if (completion) completion(std::move(error));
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

    void start() {
      if (stopped || !handler || !makeRecorder) return;
      recorder = makeRecorder();
      // Without a sound server the session goes on without sound.
      if (recorder && recorder->start(handler)) recorder.reset();
    }
    void stop() {
      stopped = true;
      if (auto stopping = std::exchange(recorder, nullptr)) stopping->stop();
    }
  };

  std::shared_ptr<CaptureStream> inner_;
  std::shared_ptr<Sound> sound_;
  bool started_ = false;
};

SoundCaptureService::SoundCaptureService(std::shared_ptr<CaptureService> inner, RecorderFactory makeRecorder)
    : inner_(std::move(inner)), makeRecorder_(std::move(makeRecorder)) {}

SoundCaptureService::RecorderFactory SoundCaptureService::soundServerRecorders() {
  return [] { return std::make_unique<SoundServerRecorder>(); };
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
