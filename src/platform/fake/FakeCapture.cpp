/*
 * Simulates screen capture without a system behind it: the service turns registered displays and
 * windows into filters, and makes streams that follow a copied script. A stream passes samples
 * straight to its handlers while it is running, but answers start, update and stop through the
 * loop. A held start also holds back a stop asked for meanwhile, until the test completes the
 * start. The loop is kept by reference and must outlive the service and its streams.
 */
#include "platform/fake/FakeCapture.h"

#include <utility>

namespace tessline::platform::fake {

namespace {

// Owns copies of the completion and error, so the posted task does not depend on the stream still
// existing. An empty completion is allowed and skipped.
void postCompletion(MainLoop& loop, CaptureStream::Completion completion, std::optional<Error> error) {
  loop.post([completion = std::move(completion), error = std::move(error)] {
    if (completion) completion(error);
  });
}

}  // namespace

FakeCaptureStream::FakeCaptureStream(MainLoop& loop, ContentFilter filter, CaptureSettings settings,
                                     CaptureService::StopHandler onStopWithError, Script script)
    : filter(std::move(filter)),
      configurations{std::move(settings)},
      script(std::move(script)),
      loop_(loop),
      onStopWithError_(std::move(onStopWithError)) {}

std::optional<Error> FakeCaptureStream::addScreenOutput(ScreenHandler handler) {
  // A scripted error returns before the handler is stored, so the stream still counts as having no
  // screen output.
  if (script.screenOutputError) return script.screenOutputError;
  if (screenHandler_) return Error{"A screen output was already added."};
  screenHandler_ = std::move(handler);
  return std::nullopt;
}

std::optional<Error> FakeCaptureStream::addAudioOutput(AudioHandler handler) {
  if (script.audioOutputError) return script.audioOutputError;
  if (audioHandler_) return Error{"An audio output was already added."};
  audioHandler_ = std::move(handler);
  return std::nullopt;
}

void FakeCaptureStream::start(Completion completion) {
  ++startCalls;
  if (script.holdStart) {
    heldStart_ = std::move(completion);
    return;
  }
  // Set at once rather than when the completion runs, so samples can be delivered before the
  // loop's next turn.
  started_ = !script.startError;
  postCompletion(loop_, std::move(completion), script.startError);
}

void FakeCaptureStream::completeStart() {
  if (!heldStart_) return;
  // A stop asked for during the hold wins: the start still gets its scripted answer, but the
  // stream never runs.
  started_ = !script.startError && !stopped_;
  postCompletion(loop_, std::move(heldStart_), script.startError);
  // A moved-from std::function has an unspecified value. Clearing it makes a second call do
  // nothing and lets a later stop answer directly.
  heldStart_ = nullptr;
  // Posted after the start's completion, so the caller hears the two in the order it asked.
  if (heldStop_) {
    postCompletion(loop_, std::move(heldStop_), script.stopError);
    heldStop_ = nullptr;
  }
}

void FakeCaptureStream::updateConfiguration(const CaptureSettings& settings, Completion completion) {
  configurations.push_back(settings);
  std::optional<Error> error;
  // Each update uses up one answer. With a queue of no error, then an error, the first update
  // succeeds, the second fails and the third succeeds again.
  if (!script.updateErrors.empty()) {
    error = script.updateErrors.front();
    script.updateErrors.pop_front();
  }
  postCompletion(loop_, std::move(completion), error);
}

void FakeCaptureStream::stop(Completion completion) {
  ++stopCalls;
  // Nothing resets this, so a stopped stream cannot run again, even if it is started anew.
  stopped_ = true;
  if (heldStart_) {
    heldStop_ = std::move(completion);
    return;
  }
  postCompletion(loop_, std::move(completion), script.stopError);
}

bool FakeCaptureStream::deliver(ScreenSample sample) {
  if (!running() || !screenHandler_) return false;
  screenHandler_(std::move(sample));
  return true;
}

bool FakeCaptureStream::deliverAudio(AudioSample sample) {
  if (!running() || !audioHandler_) return false;
  audioHandler_(std::move(sample));
  return true;
}

void FakeCaptureStream::failWithError(Error error) {
  if (onStopWithError_) onStopWithError_(std::move(error));
}

Result<ContentFilter> FakeCapture::displayFilter(DisplayID display,
                                                 std::vector<std::string> excludedBundleIdentifiers) {
  const auto found = displays_.find(display);
  if (found == displays_.end()) return Error{"The display is not attached."};
  // A copy, so the exclusions of this request do not stick to the registered display.
  ContentFilter filter = found->second;
  filter.excludedBundleIdentifiers = std::move(excludedBundleIdentifiers);
  return filter;
}

Result<ContentFilter> FakeCapture::windowFilter(WindowID window) {
  const auto found = windows_.find(window);
  if (found == windows_.end()) return Error{"The window is no longer available."};
  return found->second;
}

std::shared_ptr<CaptureStream> FakeCapture::makeStream(const ContentFilter& filter,
                                                       const CaptureSettings& settings,
                                                       StopHandler onStopWithError) {
  auto stream = std::make_shared<FakeCaptureStream>(loop_, filter, settings,
                                                    std::move(onStopWithError), streamScript);
  // Shared with the caller, so a test can still inspect a stream its user has dropped.
  streams.push_back(stream);
  return stream;
}

void FakeCapture::addDisplay(DisplayID display, Rect bounds, double scale) {
  ContentFilter filter;
  filter.kind = ContentFilter::Kind::display;
  filter.display = display;
  filter.contentRect = bounds;
  filter.pointPixelScale = scale;
  // Adding the same display again replaces its entry; filters already handed out are copies and
  // keep the old geometry.
  displays_[display] = filter;
}

void FakeCapture::addWindow(WindowID window, Rect frame, double scale) {
  ContentFilter filter;
  filter.kind = ContentFilter::Kind::window;
  filter.window = window;
  filter.contentRect = frame;
  filter.pointPixelScale = scale;
  windows_[window] = filter;
}

}  // namespace tessline::platform::fake
