#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ByteChain.h"
#include "platform/Bytes.h"
#include "platform/CaptureService.h"
#include "platform/Displays.h"
#include "platform/Geometry.h"
#include "platform/JpegEncoder.h"
#include "platform/MainLoop.h"
#include "platform/Result.h"

namespace tessline::capture {

// The picture of one session: turns a display or a window into a stream of JPEG images at the
// size the viewer and the display allow, and reconfigures the running stream (debounced by
// 250 ms) when the source's size or density, the requested edge or the pointer choice change.
//
// Thread: everything here runs on the main loop. Screen samples arrive on the stream's pixel
// thread and are encoded there; the finished JPEG is posted back and `onFrame` runs on the main
// loop, so the owner's handler only has to check its own session generation. Sound samples are
// cut into chunks (SoundChunker) on the stream's sound thread and reach `onAudio` the same way.
//
// Lifetime: made with `make` and owned by one shared_ptr (the host's). Every callback the
// platform holds refers to this object weakly. Nothing fires (`onFrame`, `onError`,
// `onPointerConfiguration`, a reconfiguration) after `stop()` was called or after the object is
// gone; the completions of `start…` and `stop` are the exception: each runs exactly once, on the
// main loop, also when the object is gone by then.
class DisplayCapture : public std::enable_shared_from_this<DisplayCapture> {
 public:
  // The picture as pieces: see ByteChain.
  using FrameHandler = std::function<void(ByteChain jpeg)>;
  using AudioHandler = std::function<void(Bytes chunk)>;
  using ErrorHandler = std::function<void(Error error)>;
  using PointerConfigurationHandler = std::function<void(bool viewerDrawsPointer)>;
  using Completion = std::function<void(std::optional<Error> error)>;

  // What the capture is built on; the references must outlive it. The stream gets an encoder
  // of its own from `makeEncoder`, held by its screen handler alone: a stopped stream that still
  // finishes a picture on its thread never shares an encoder with the next one.
  struct Platform {
    platform::MainLoop& loop;
    platform::CaptureService& service;
    const platform::Displays& displays;
    platform::JpegEncoderFactory makeEncoder;
  };

  // A frame message never carries more JPEG than this.
  static constexpr std::size_t maxFrameBytes = 6'291'456;
  static constexpr double qualityUpTo1920 = 0.78;
  static constexpr double qualityAbove1920 = 0.86;
  static constexpr double retryQuality = 0.62;
  static constexpr double reconfigurationDelay = 0.25;  // seconds

  // `onAudio` may be empty: then no sound is captured.
  static std::shared_ptr<DisplayCapture> make(Platform platform, FrameHandler onFrame,
                                              AudioHandler onAudio, ErrorHandler onError);

  DisplayCapture(const DisplayCapture&) = delete;
  DisplayCapture& operator=(const DisplayCapture&) = delete;
  ~DisplayCapture();

  // Starting. `startDisplay` / `startWindow` build the content filter and call `start`; a filter
  // that cannot be made fails them like a failed start (`startWindow` sets `windowOnly` first).
  // After a successful start the host reads the current geometry: `updateSourceFromDisplay` for
  // a display, `updateWindowFrame` for a window.
  void startDisplay(DisplayID display, std::vector<std::string> excludedBundleIdentifiers,
                    bool sharp, Completion done);
  void startWindow(WindowID window, bool sharp, Completion done);
  // Once per object. Fails with the platform's error when an output cannot be added or the
  // stream does not start; the object is then left without a stream.
  void start(const platform::ContentFilter& filter, bool sharp, Size sourceSize, Completion done);
  // Takes the stream out and asks it to stop; `done` hears the stream's answer (nothing to stop:
  // no error). After this call nothing but `done` fires.
  void stop(Completion done = {});

  // Geometry.
  void updateSource(Size size, double density);
  // Reads the display's bounds and current mode and passes them to `updateSource` (density =
  // the mode's pixel width per point of width). False, and nothing changes, when the bounds are
  // empty or the mode cannot be read.
  bool updateSourceFromDisplay(DisplayID display);
  // Window sources only: the size of `frame` (global display coordinates) and the density of
  // the screen that holds most of it.
  void updateWindowFrame(Rect frame);
  // Starts the debounced reconfiguration when the running stream's settings are out of date.
  void scheduleResize();
  // Pure: the capture settings for the current fields and the largest picture edge `edge`.
  platform::CaptureSettings makeConfiguration(int edge) const;

  // Fields the host sets. `setViewerDrawsPointer` counts a change in `geometryRevision`; the host
  // calls `scheduleResize` afterwards, as it does after `setRequestedEdge`.
  bool windowOnly() const { return windowOnly_; }
  void setWindowOnly(bool value) { windowOnly_ = value; }
  bool viewerDrawsPointer() const { return viewerDrawsPointer_; }
  void setViewerDrawsPointer(bool value);
  std::optional<int> requestedEdge() const { return requestedEdge_; }
  void setRequestedEdge(std::optional<int> edge) { requestedEdge_ = edge; }
  void setOnPointerConfiguration(PointerConfigurationHandler handler) {
    onPointerConfiguration_ = std::move(handler);
  }

  // State, for the host and for tests.
  Size source() const { return source_; }
  double density() const { return density_; }
  int activeEdge() const { return activeEdge_; }
  std::uint64_t geometryRevision() const { return geometryRevision_; }
  std::uint64_t activeRevision() const { return activeRevision_; }
  bool ready() const { return ready_; }
  bool hasStream() const { return stream_ != nullptr; }
  bool resizing() const { return resizing_ != nullptr; }

  // The frame rule, run on the pixel thread: the JPEG for a sample, or nothing when the sample
  // is not a complete frame or no encoding fits in `maxFrameBytes`.
  static std::optional<ByteChain> encodeSample(platform::JpegEncoder& encoder,
                                           const platform::ScreenSample& sample);

 private:
  struct ResizeTask;

  DisplayCapture(Platform platform, FrameHandler onFrame, AudioHandler onAudio,
                 ErrorHandler onError);

  int targetEdge() const { return requestedEdge_.value_or(activeEdge_); }
  bool settingsOutOfDate() const;
  bool isCurrent(std::uint64_t streamSerial) const;
  void reportPointerConfiguration(const platform::CaptureSettings& settings);
  void startFailed(Completion done, Error error);
  void resizeStep(const std::shared_ptr<ResizeTask>& task);
  void resizeWake(const std::shared_ptr<ResizeTask>& task);
  void endResize(const std::shared_ptr<ResizeTask>& task);
  platform::CaptureStream::ScreenHandler makeScreenHandler(std::uint64_t streamSerial,
                                                          std::shared_ptr<platform::JpegEncoder> encoder);
  platform::CaptureStream::AudioHandler makeAudioHandler(std::uint64_t streamSerial);
  platform::CaptureService::StopHandler makeStopHandler(std::uint64_t streamSerial);

  Platform platform_;
  std::shared_ptr<platform::CaptureStream> stream_;
  std::uint64_t streamSerial_ = 0;  // names `stream_` in callbacks made for it
  Size source_;
  bool windowOnly_ = false;
  bool viewerDrawsPointer_ = false;
  PointerConfigurationHandler onPointerConfiguration_;
  double density_ = 1.0;
  std::optional<int> requestedEdge_;
  int activeEdge_ = 0;
  std::uint64_t geometryRevision_ = 0;
  std::uint64_t activeRevision_ = 0;
  bool ready_ = false;
  std::shared_ptr<ResizeTask> resizing_;
  FrameHandler onFrame_;
  AudioHandler onAudio_;
  ErrorHandler onError_;
};

}  // namespace tessline::capture
