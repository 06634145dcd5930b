#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ChangedRows.h"
#include "platform/Geometry.h"
#include "platform/Image.h"
#include "platform/MainLoop.h"
#include "platform/Result.h"

namespace tessline::platform {

// What a stream captures: one whole display (leaving out the windows of some applications) or one
// window on its own, independent of what covers it. Made by the capture service, which also fills
// in the geometry the capture's size rules start from.
struct ContentFilter {
  enum class Kind { display, window };

  Kind kind = Kind::display;
  DisplayID display = 0;  // display filters
  WindowID window = 0;    // window filters
  // Applications whose windows stay out of a display picture, by bundle identifier. Whether a
  // backend can leave them out it says in CaptureService::canLeaveOutOwnWindows.
  std::vector<std::string> excludedBundleIdentifiers;
  // Display: the display's bounds; window: the window's frame. Points, global display
  // coordinates; its size is the source size.
  Rect contentRect;
  double pointPixelScale = 1;  // pixels per point of the content

  bool operator==(const ContentFilter&) const = default;
};

// The settings a stream runs with (the record `DisplayCapture::makeConfiguration` builds).
struct CaptureSettings {
  enum class Resolution { automatic, best, nominal };
  enum class PixelFormat { bgra };

  int width = 0, height = 0;  // output size in pixels; the picture is scaled to it
  Resolution captureResolution = Resolution::best;
  Duration minimumFrameInterval{};  // at most one picture per interval
  int queueDepth = 3;
  bool showsCursor = false;  // the cursor is drawn into the picture
  // Window sources only.
  bool ignoreShadowsSingleWindow = false;
  bool ignoreGlobalClipSingleWindow = false;
  bool shouldBeOpaque = false;
  std::optional<bool> includeChildWindows;  // none: left to the service
  // Sound (display sources only).
  bool capturesAudio = false;
  bool excludesCurrentProcessAudio = true;
  int sampleRate = 48000;
  int channelCount = 1;
  PixelFormat pixelFormat = PixelFormat::bgra;

  bool operator==(const CaptureSettings&) const = default;
};

// One screen sample as the stream delivers it. Only `complete` frames carry a new picture; the
// other statuses say why there is none (nothing changed, the screen is blank or asleep, the
// stream is starting or ending). The image lives until the screen handler returns: the stream
// may read the next picture into the same memory, so a handler that keeps pixels copies them.
struct ScreenSample {
  enum class FrameStatus { complete, idle, blank, suspended, started, stopped };

  bool valid = true;                  // false: a sample the service could not fill in
  std::optional<FrameStatus> status;  // none: the sample carries no frame status
  Image image;                        // empty unless `status` is complete
  // The rows of `image` that may differ from the stream's previous complete sample.
  ChangedRows changed = ChangedRows::every();
};

// One piece of the captured sound: interleaved 32-bit float samples.
struct AudioSample {
  std::vector<float> samples;
  int sampleRate = 48000;
  int channelCount = 1;
};

// A running (or starting) capture of one filter. Made by CaptureService::makeStream.
//
// Thread and order: every operation is called on the main loop. Outputs are added before
// `start`; `start` is called once; `updateConfiguration` only after `start` completed without
// error; `stop` at most once, at any time after `start` (also while the start is still under
// way; the stop then completes after the start has). Every completion runs on the main loop,
// never inside the call that asked for it, and exactly once, also when the owner has dropped the
// stream meanwhile.
//
// Samples run on the stream's own worker threads: screen samples on its pixel thread, audio
// samples on its sound thread, one at a time per output, never on the main loop. No sample
// handler starts after the stop completion has run, and none once the stream is destroyed.
// Dropping the last reference stops a running stream without a completion.
class CaptureStream {
 public:
  using Completion = std::function<void(std::optional<Error>)>;
  using ScreenHandler = std::function<void(ScreenSample)>;
  using AudioHandler = std::function<void(AudioSample)>;

  virtual ~CaptureStream() = default;

  // Before `start` only; an error when the output cannot be had (one output of each type).
  virtual std::optional<Error> addScreenOutput(ScreenHandler handler) = 0;
  virtual std::optional<Error> addAudioOutput(AudioHandler handler) = 0;
  virtual void start(Completion completion) = 0;
  // The stream carries on with the new settings; on an error, with the old ones.
  virtual void updateConfiguration(const CaptureSettings& settings, Completion completion) = 0;
  virtual void stop(Completion completion) = 0;
};

// The system's screen capture. Main loop only.
class CaptureService {
 public:
  // The stream ended by itself (the window closed, the display went away, the server failed).
  // May run on any thread; at most once per stream, never after the stop completion.
  using StopHandler = std::function<void(Error)>;

  virtual ~CaptureService() = default;

  // Whether a display picture can leave this process's own windows out (the privacy curtain, the
  // laser dot), so that the viewer sees what lies beneath them.
  virtual bool canLeaveOutOwnWindows() const = 0;
  // Fails when the display is not attached.
  virtual Result<ContentFilter> displayFilter(DisplayID display,
                                              std::vector<std::string> excludedBundleIdentifiers) = 0;
  // Fails when the window is gone or cannot be captured.
  virtual Result<ContentFilter> windowFilter(WindowID window) = 0;
  // A stream that does nothing until its outputs are added and it is started. `onStopWithError`
  // must not own the stream's owner (hold it weakly).
  virtual std::shared_ptr<CaptureStream> makeStream(const ContentFilter& filter,
                                                    const CaptureSettings& settings,
                                                    StopHandler onStopWithError) = 0;
};

}  // namespace tessline::platform
