#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/CaptureService.h"

namespace tessline::platform::fake {

// A capture stream that records what it is asked and produces samples when the test says so.
// Completions are posted to the loop (so they run on the loop's next turn, never inside the
// call); `deliver` calls the screen handler at once on the test's thread, which stands in for
// the pixel thread.
class FakeCaptureStream final : public CaptureStream {
 public:
  struct Script {
    std::optional<Error> screenOutputError, audioOutputError, startError, stopError;
    // Answers of the next configuration updates, in order; none left: success.
    std::deque<std::optional<Error>> updateErrors;
    // The start completion waits for `completeStart()`.
    bool holdStart = false;
  };

  FakeCaptureStream(MainLoop& loop, ContentFilter filter, CaptureSettings settings,
                    CaptureService::StopHandler onStopWithError, Script script);

  std::optional<Error> addScreenOutput(ScreenHandler handler) override;
  std::optional<Error> addAudioOutput(AudioHandler handler) override;
  void start(Completion completion) override;
  void updateConfiguration(const CaptureSettings& settings, Completion completion) override;
  void stop(Completion completion) override;

  // Test actions. `deliver*` reach the handler only while the stream runs (started, its start
  // completed without error, not stopped) and say whether they did.
  void completeStart();
  bool deliver(ScreenSample sample);
  bool deliverAudio(AudioSample sample);
  // The stream ends by itself: its stop handler hears `error` (on the test's thread).
  void failWithError(Error error);

  // What was asked.
  const ContentFilter filter;
  // The settings it was made with, then every update asked for (also those that failed).
  std::vector<CaptureSettings> configurations;
  int startCalls = 0;
  int stopCalls = 0;
  bool hasScreenOutput() const { return static_cast<bool>(screenHandler_); }
  bool hasAudioOutput() const { return static_cast<bool>(audioHandler_); }
  bool running() const { return started_ && !stopped_; }
  Script script;

 private:
  MainLoop& loop_;
  CaptureService::StopHandler onStopWithError_;
  ScreenHandler screenHandler_;
  AudioHandler audioHandler_;
  Completion heldStart_;
  Completion heldStop_;  // a stop asked for while the start was held
  bool started_ = false;
  bool stopped_ = false;
};

// A capture service with scripted displays and windows. Every stream it made stays in
// `streams`, newest last.
class FakeCapture final : public CaptureService {
 public:
  explicit FakeCapture(MainLoop& loop) : loop_(loop) {}

  bool canLeaveOutOwnWindows() const override { return leavesOutOwnWindows; }
  Result<ContentFilter> displayFilter(DisplayID display,
                                      std::vector<std::string> excludedBundleIdentifiers) override;
  Result<ContentFilter> windowFilter(WindowID window) override;
  std::shared_ptr<CaptureStream> makeStream(const ContentFilter& filter,
                                            const CaptureSettings& settings,
                                            StopHandler onStopWithError) override;

  // Scripting: what the filters report; displays and windows not added are "not found".
  void addDisplay(DisplayID display, Rect bounds, double scale);
  void addWindow(WindowID window, Rect frame, double scale);
  // What `canLeaveOutOwnWindows` answers.
  bool leavesOutOwnWindows = true;
  // Copied into each stream made from now on.
  FakeCaptureStream::Script streamScript;

  std::vector<std::shared_ptr<FakeCaptureStream>> streams;
  FakeCaptureStream* lastStream() const { return streams.empty() ? nullptr : streams.back().get(); }

 private:
  MainLoop& loop_;
  std::map<DisplayID, ContentFilter> displays_;
  std::map<WindowID, ContentFilter> windows_;
};

}  // namespace tessline::platform::fake
