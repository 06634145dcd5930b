/*
 * Captures one display or one window and hands JPEG frames and sound to the owner's handlers on
 * the loop. `startDisplay` and `startWindow` each get a filter and meet in `start`, which builds
 * the stream under a serial number. Samples are handled on the capture's own threads and their
 * results posted to the loop, where they are dropped unless the serial still names the current
 * stream. New sizes, densities or pointer choices raise `geometryRevision_`, and one delayed loop
 * of `resizeStep` and `resizeWake` brings the running stream up to date.
 */
#include "capture/DisplayCapture.h"

#include <algorithm>
#include <cmath>

#include "capture/SoundChunker.h"

namespace tessline::capture {

using platform::CaptureSettings;
using platform::ContentFilter;
using platform::ScreenSample;

namespace {

// Truncated toward zero, then down to even, never below 2. Not-a-number counts as 0.
int evenDimension(double value) {
  const double truncated = std::trunc(value);
  // The limits keep the cast in range: a negative value, or one of 1e9 and more, becomes 0 and
  // ends as 2. A value of 1279.6 gives 1279 and then 1278.
  long long pixels = truncated >= 0 && truncated < 1e9 ? static_cast<long long>(truncated) : 0;
  pixels -= pixels % 2;
  return static_cast<int>(std::max(pixels, 2LL));
}

// An empty result, meaning that encoding failed, counts as not fitting, so it leads to the retry
// too.
bool fits(const std::optional<ByteChain>& jpeg) {
  return jpeg && jpeg->size() <= DisplayCapture::maxFrameBytes;
}

}  // namespace

// One run of the reconfiguration loop; at most one exists (`resizing_`).
struct DisplayCapture::ResizeTask {
  std::uint64_t streamSerial = 0;  // the stream it was started for
  bool cancelled = false;
  platform::TaskHandle sleep;
};

std::shared_ptr<DisplayCapture> DisplayCapture::make(Platform platform, FrameHandler onFrame,
                                                     AudioHandler onAudio, ErrorHandler onError) {
  return std::shared_ptr<DisplayCapture>(
      new DisplayCapture(std::move(platform), std::move(onFrame), std::move(onAudio),
                         std::move(onError)));
}

DisplayCapture::DisplayCapture(Platform platform, FrameHandler onFrame, AudioHandler onAudio,
                               ErrorHandler onError)
    : platform_(std::move(platform)),
      onFrame_(std::move(onFrame)),
      onAudio_(std::move(onAudio)),
      onError_(std::move(onError)) {}

DisplayCapture::~DisplayCapture() {
  if (resizing_) resizing_->sleep.cancel();
}

CaptureSettings DisplayCapture::makeConfiguration(int edge) const {
  const double longer = std::max(source_.width, source_.height);
  // A source of 1280 by 800 points with density 2 and edge 1920 has fit 1.5 and becomes 1920 by
  // 1200. With density 1 it stays 1280 by 800, because the density caps the scale and nothing is
  // enlarged beyond its real pixels. Sources under one point skip the division.
  const double fit = longer < 1 ? edge : edge / longer;
  const double scale = std::min(density_, fit);

  CaptureSettings settings;
  settings.width = evenDimension(source_.width * scale);
  settings.height = evenDimension(source_.height * scale);
  settings.captureResolution = CaptureSettings::Resolution::best;
  // Up to 1920 pixels on the longer side allow 20 frames a second, larger pictures 12.
  settings.minimumFrameInterval =
      platform::seconds(std::max(settings.width, settings.height) <= 1920 ? 1.0 / 20 : 1.0 / 12);
  settings.queueDepth = 3;
  // The pointer is part of the picture only for a display whose viewer does not draw it itself.
  settings.showsCursor = !windowOnly_ && !viewerDrawsPointer_;
  if (windowOnly_) {
    settings.ignoreShadowsSingleWindow = true;
    settings.ignoreGlobalClipSingleWindow = true;
    settings.shouldBeOpaque = true;
    settings.includeChildWindows = false;
  }
  settings.capturesAudio = !windowOnly_ && static_cast<bool>(onAudio_);
  settings.excludesCurrentProcessAudio = true;
  settings.sampleRate = 48000;
  settings.channelCount = 1;
  settings.pixelFormat = CaptureSettings::PixelFormat::bgra;
  return settings;
}

void DisplayCapture::startDisplay(DisplayID display,
                                  std::vector<std::string> excludedBundleIdentifiers, bool sharp,
                                  Completion done) {
  auto filter = platform_.service.displayFilter(display, std::move(excludedBundleIdentifiers));
  if (!filter) return startFailed(std::move(done), filter.error());
  start(*filter, sharp, filter->contentRect.size(), std::move(done));
}

void DisplayCapture::startWindow(WindowID window, bool sharp, Completion done) {
  // Set before `start`, because the configuration and the choice of sound output both read it.
  windowOnly_ = true;
  auto filter = platform_.service.windowFilter(window);
  if (!filter) return startFailed(std::move(done), filter.error());
  start(*filter, sharp, filter->contentRect.size(), std::move(done));
}

// Posts the answer, so a failed start does not call `done` while the caller is still inside the
// start method.
void DisplayCapture::startFailed(Completion done, Error error) {
  platform_.loop.post([done = std::move(done), error = std::move(error)] {
    if (done) done(error);
  });
}

void DisplayCapture::start(const ContentFilter& filter, bool sharp, Size sourceSize,
                           Completion done) {
  // The serial stays above 0 after `stop`, and also after a start that failed past this point, so
  // one object serves one stream only.
  if (stream_ || streamSerial_ != 0) return startFailed(std::move(done), Error{"The capture was already started."});

  source_ = sourceSize;
  density_ = filter.pointPixelScale;
  activeEdge_ = requestedEdge_.value_or(sharp ? 1920 : 1280);
  // Remembers which geometry these settings were made from. A change that arrives while the stream
  // is starting then shows up as out of date.
  activeRevision_ = geometryRevision_;
  const CaptureSettings settings = makeConfiguration(activeEdge_);

  const std::uint64_t serial = ++streamSerial_;
  auto stream = platform_.service.makeStream(filter, settings, makeStopHandler(serial));
  auto encoder = platform_.makeEncoder ? platform_.makeEncoder() : nullptr;
  if (!encoder) return startFailed(std::move(done), Error{"No JPEG encoder is available."});
  // The outputs are attached before the stream starts, and `stream_` is set only after that, so a
  // failure here leaves no current stream behind.
  if (auto error = stream->addScreenOutput(makeScreenHandler(serial, std::move(encoder)))) {
    return startFailed(std::move(done), *error);
  }
  if (!windowOnly_ && onAudio_) {
    if (auto error = stream->addAudioOutput(makeAudioHandler(serial))) {
      return startFailed(std::move(done), *error);
    }
  }
  stream_ = stream;

  std::weak_ptr<DisplayCapture> weak = weak_from_this();
  stream->start([weak, serial, settings, done = std::move(done)](std::optional<Error> error) {
    if (auto self = weak.lock()) {
      // After a `stop` in the meantime the serial is no longer current and the state stays as
      // `stop` left it; `done` is called all the same.
      if (self->isCurrent(serial)) {
        if (error) {
          self->stream_.reset();
        } else {
          self->ready_ = true;
          self->reportPointerConfiguration(settings);
          // Catches up with changes made during the start, when `scheduleResize` returned early
          // because `ready_` was false.
          self->scheduleResize();
        }
      }
    }
    if (done) done(error);
  });
}

void DisplayCapture::stop(Completion done) {
  ready_ = false;
  if (resizing_) {
    resizing_->cancelled = true;
    resizing_->sleep.cancel();
    resizing_.reset();
  }
  // Emptying `stream_` before the stream has answered makes `isCurrent` false at once, so frames,
  // sound and errors already posted to the loop are dropped.
  auto stream = std::move(stream_);
  stream_.reset();
  if (!stream) {
    // With no stream there is nothing to wait for, but the completion still comes on a later turn
    // and not inside this call.
    platform_.loop.post([done = std::move(done)] {
      if (done) done(std::nullopt);
    });
    return;
  }
  // The completion keeps the stream alive until it has answered.
  stream->stop([stream, done = std::move(done)](std::optional<Error> error) {
    if (done) done(error);
  });
}

void DisplayCapture::updateSource(Size size, double density) {
  if (size == source_ && density == density_) return;
  source_ = size;
  density_ = density;
  // Counted even when no stream is running; `start` or the next resize compares against it.
  ++geometryRevision_;
  scheduleResize();
}

bool DisplayCapture::updateSourceFromDisplay(DisplayID display) {
  const auto bounds = platform_.displays.bounds(display);
  const auto mode = platform_.displays.currentMode(display);
  // Written as "not greater than 0" so that a not-a-number size is refused as well.
  if (!bounds || !(bounds->width > 0) || !(bounds->height > 0) || !mode) return false;
  // Density is pixels per point: 2880 pixels over 1440 points give 2. The lower limit of 1 keeps a
  // zero width from dividing.
  updateSource(bounds->size(), mode->pixelWidth / std::max(mode->width, 1.0));
  return true;
}

// Takes the density of the screen that shows the largest part of the window, since a window can
// lie across screens of different density.
void DisplayCapture::updateWindowFrame(Rect frame) {
  if (!windowOnly_) return;
  std::optional<double> density;
  double largest = 0;
  for (const auto& screen : platform_.displays.screens()) {
    double area = 0;
    if (screen.displayID) {
      if (const auto bounds = platform_.displays.bounds(*screen.displayID)) {
        const Rect overlap = frame.intersection(*bounds);
        area = overlap.width * overlap.height;
      }
    }
    // The first screen is taken whatever its area, as a fallback. A later one replaces it only
    // with a strictly larger area: with 300, 500 and 500 the second wins. A screen without an ID
    // or bounds counts as 0.
    if (!density || area > largest) {
      density = screen.backingScaleFactor;
      largest = area;
    }
  }
  // With no screens at all the density stays as it was.
  updateSource(frame.size(), density.value_or(density_));
}

void DisplayCapture::setViewerDrawsPointer(bool value) {
  if (value == viewerDrawsPointer_) return;
  viewerDrawsPointer_ = value;
  // Only marks the settings as out of date. A resize already under way picks the change up;
  // otherwise it waits for the next `scheduleResize`.
  ++geometryRevision_;
}

bool DisplayCapture::settingsOutOfDate() const {
  return targetEdge() != activeEdge_ || geometryRevision_ != activeRevision_;
}

bool DisplayCapture::isCurrent(std::uint64_t streamSerial) const {
  // Both parts are needed: `stop` empties `stream_` but leaves the serial unchanged.
  return stream_ && streamSerial == streamSerial_;
}

void DisplayCapture::reportPointerConfiguration(const CaptureSettings& settings) {
  // True means that a display's picture comes without the pointer, so the viewer has to draw it; a
  // window capture reports false.
  if (onPointerConfiguration_) onPointerConfiguration_(!settings.showsCursor && !windowOnly_);
}

void DisplayCapture::scheduleResize() {
  // A loop already running looks at the newest values on its next step, so a second one is not
  // started.
  if (!ready_ || !stream_ || resizing_) return;
  if (!settingsOutOfDate()) return;
  resizing_ = std::make_shared<ResizeTask>();
  resizing_->streamSerial = streamSerial_;
  resizeStep(resizing_);
}

// Each round waits before it updates, so a burst of changes, as while a window is dragged larger,
// costs few reconfigurations. The loop ends once the active values match the wanted ones.
void DisplayCapture::resizeStep(const std::shared_ptr<ResizeTask>& task) {
  if (task->cancelled || !isCurrent(task->streamSerial) || !settingsOutOfDate()) {
    return endResize(task);
  }
  std::weak_ptr<DisplayCapture> weak = weak_from_this();
  task->sleep = platform_.loop.after(platform::seconds(reconfigurationDelay), [weak, task] {
    if (auto self = weak.lock()) self->resizeWake(task);
  });
}

void DisplayCapture::resizeWake(const std::shared_ptr<ResizeTask>& task) {
  if (task->cancelled || !isCurrent(task->streamSerial)) return endResize(task);
  // Read after the wait and not before it, so changes made during the sleep go into this same
  // update.
  const int edge = targetEdge();
  const std::uint64_t revision = geometryRevision_;
  const CaptureSettings settings = makeConfiguration(edge);
  std::weak_ptr<DisplayCapture> weak = weak_from_this();
  stream_->updateConfiguration(
      settings, [weak, task, edge, revision, settings](std::optional<Error> error) {
        auto self = weak.lock();
        if (!self) return;
        // After an error the active values stay as they were, so the settings still count as out
        // of date and the next `scheduleResize` tries again.
        if (error || task->cancelled || !self->isCurrent(task->streamSerial)) {
          return self->endResize(task);
        }
        self->reportPointerConfiguration(settings);
        self->activeEdge_ = edge;
        // Stores the revision that was sent, not the newest. If 3 was sent and a change made it 4
        // meanwhile, 3 and 4 differ and `resizeStep` goes round once more.
        self->activeRevision_ = revision;
        self->resizeStep(task);
      });
}

void DisplayCapture::endResize(const std::shared_ptr<ResizeTask>& task) {
  // A late answer for a task that `stop` already dropped must not clear another one.
  if (resizing_ == task) resizing_.reset();
}

platform::CaptureStream::ScreenHandler DisplayCapture::makeScreenHandler(
    std::uint64_t serial, std::shared_ptr<platform::JpegEncoder> encoder) {
  // Runs on the pixel thread: it touches only what it captured here, never this object's fields.
  std::weak_ptr<DisplayCapture> weak = weak_from_this();
  return [weak, serial, encoder = std::move(encoder), loop = &platform_.loop](ScreenSample sample) {
    // Saves the encoding when the owner is already gone; the check that decides comes on the loop
    // below.
    if (weak.expired()) return;
    auto jpeg = encodeSample(*encoder, sample);
    if (!jpeg) return;
    loop->post([weak, serial, jpeg = std::move(*jpeg)]() mutable {
      // The stream may have been stopped while this frame was encoded or waiting in the queue, so
      // the serial is checked here, on the loop.
      auto self = weak.lock();
      if (self && self->isCurrent(serial) && self->onFrame_) self->onFrame_(std::move(jpeg));
    });
  };
}

platform::CaptureStream::AudioHandler DisplayCapture::makeAudioHandler(std::uint64_t serial) {
  // Runs on the sound thread; the chunker (the converted bytes not yet handed on) lives there.
  std::weak_ptr<DisplayCapture> weak = weak_from_this();
  auto chunker = std::make_shared<SoundChunker>([weak, serial, loop = &platform_.loop](Bytes chunk) {
    loop->post([weak, serial, chunk = std::move(chunk)]() mutable {
      auto self = weak.lock();
      if (self && self->isCurrent(serial) && self->onAudio_) self->onAudio_(std::move(chunk));
    });
  });
  return [weak, chunker](platform::AudioSample sample) {
    // Nothing is converted once the owner is gone. Chunks already posted are checked again on the
    // loop.
    if (!weak.expired()) chunker->append(sample);
  };
}

platform::CaptureService::StopHandler DisplayCapture::makeStopHandler(std::uint64_t serial) {
  std::weak_ptr<DisplayCapture> weak = weak_from_this();
  // An error that arrives after the owner's own `stop` finds no current stream and is not
  // reported.
  return [weak, serial, loop = &platform_.loop](Error error) {
    loop->post([weak, serial, error = std::move(error)] {
      auto self = weak.lock();
      if (self && self->isCurrent(serial) && self->onError_) self->onError_(error);
    });
  };
}

std::optional<ByteChain> DisplayCapture::encodeSample(platform::JpegEncoder& encoder,
                                                  const ScreenSample& sample) {
  // Incomplete or invalid samples are skipped without an error; the next sample stands on its own.
  if (!sample.valid || sample.status != ScreenSample::FrameStatus::complete) return std::nullopt;
  const platform::Image& image = sample.image;
  if (image.empty()) return std::nullopt;

  // The longer side picks the first quality, with 1920 itself still in the smaller class.
  const int longer = std::max(image.width, image.height);
  // Each attempt's buffers are released before the next one is made.
  {
    auto jpeg = encoder.encodePieces(image, longer <= 1920 ? qualityUpTo1920 : qualityAbove1920, sample.changed);
    if (fits(jpeg)) return jpeg;
  }
  // At another quality nothing of the last picture can be reused.
  auto retry = encoder.encodePieces(image, retryQuality, platform::ChangedRows::every());
  if (fits(retry)) return retry;
  // A picture too large at both qualities is dropped, and the capture goes on with the next one.
  return std::nullopt;
}

}  // namespace tessline::capture
