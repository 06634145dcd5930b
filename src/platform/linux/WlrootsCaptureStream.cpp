#include "platform/linux/WlrootsCaptureStream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/linux/LibyuvScaler.h"
#include "platform/linux/WlrootsConnection.h"
#include "wlr-screencopy-unstable-v1-client.h"

namespace tessline::platform::desktop {

// The pixel thread and everything it touches. The main thread only makes it, hands it new
// settings (under the mutex) and destroys it, which wakes the thread through a pipe and joins it.
class WlrootsCaptureStream::Worker {
 public:
  Worker(std::unique_ptr<WlrootsConnection> connection, wl_output* output, CaptureSettings settings,
         ScreenHandler handler, CaptureService::StopHandler onEnded)
      : connection_(std::move(connection)),
        output_(output),
        settings_(std::move(settings)),
        handler_(std::move(handler)),
        onEnded_(std::move(onEnded)) {}

  ~Worker() {
    if (thread_.joinable()) {
      quit_ = true;
      wake();
      thread_.join();
    }
    if (frame_) zwlr_screencopy_frame_v1_destroy(frame_);
    releaseBuffer();
    for (int fd : wake_)
      if (fd >= 0) ::close(fd);
  }

  std::optional<Error> start() {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return Error{"Cannot start the screen’s picture thread."};
    thread_ = std::thread([this] { run(); });
    return std::nullopt;
  }

  // A frame that waits for damage is given up, so that the new settings' whole picture comes at once.
  void updateSettings(const CaptureSettings& settings) {
    {
      std::lock_guard lock(mutex_);
      pendingSettings_ = settings;
    }
    wake();
  }

 private:
  enum class Outcome { pending, ready, failed, abandoned };

  void wake() {
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = ::write(wake_[1], &byte, 1);
  }

  // Empties the wake pipe; true when the thread is to end.
  bool woken() {
    char bytes[16];
    while (::read(wake_[0], bytes, sizeof bytes) > 0) {
    }
    return quit_;
  }

  static constexpr int kFailuresBeforeEnd = 5;
  static constexpr auto kRetryPause = std::chrono::milliseconds(100);
  static constexpr auto kLongestRefresh = std::chrono::microseconds(16'667);  // 60 Hz

  void run() {
    int failures = 0;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (pendingSettings_) {
          settings_ = *pendingSettings_;
          pendingSettings_.reset();
          whole_ = true;
        }
      }
      const auto requestedAt = std::chrono::steady_clock::now();
      if (!requestFrame()) return;
      const Outcome outcome = outcome_;
      zwlr_screencopy_frame_v1_destroy(frame_);
      frame_ = nullptr;
      if (outcome == Outcome::abandoned) continue;
      if (outcome == Outcome::failed) {
        if (++failures >= kFailuresBeforeEnd) return end(unsupported_ ? "The compositor offers no picture format this host reads."
                                                                       : "The screen’s pictures cannot be copied.");
        if (!pause(kRetryPause)) return;
        continue;
      }
      failures = 0;
      // The compositor copies at its next output frame after the request, so asking a whole
      // interval after a picture puts pictures an interval and up to a refresh apart (15 a second
      // against a cap of 20 at 60 Hz). So the next frame is asked for earlier by the last wait, at
      // most one refresh, and a copy that comes before its turn waits for it: one picture an
      // interval, never more.
      const auto copiedAt = std::chrono::steady_clock::now();
      const auto turn = lastTakenAt_ + settings_.minimumFrameInterval;
      if (copiedAt < turn && !pause(turn - copiedAt)) return;
      lastTakenAt_ = std::chrono::steady_clock::now();
      take();
      const auto waited = std::min<std::chrono::steady_clock::duration>(copiedAt - requestedAt, kLongestRefresh);
      const auto next = lastTakenAt_ + settings_.minimumFrameInterval - waited;
      if (const auto now = std::chrono::steady_clock::now(); next > now && !pause(next - now)) return;
    }
  }

  // Asks for one frame and waits for its outcome. False when the thread is to end (woken, or the
  // connection is gone: then the stop handler has run).
  bool requestFrame() {
    outcome_ = Outcome::pending;
    offered_ = false;
    unsupported_ = false;
    yInvert_ = false;
    damage_ = ChangedRows{};
    frame_ = zwlr_screencopy_manager_v1_capture_output(connection_->screencopy(), settings_.showsCursor ? 1 : 0,
                                                       output_);
    static const zwlr_screencopy_frame_v1_listener listener = {
        .buffer =
            [](void* self, zwlr_screencopy_frame_v1*, std::uint32_t format, std::uint32_t width, std::uint32_t height,
               std::uint32_t stride) { static_cast<Worker*>(self)->offered(format, width, height, stride); },
        .flags =
            [](void* self, zwlr_screencopy_frame_v1*, std::uint32_t flags) {
              static_cast<Worker*>(self)->yInvert_ = flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT;
            },
        .ready = [](void* self, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t,
                    std::uint32_t) { static_cast<Worker*>(self)->outcome_ = Outcome::ready; },
        .failed = [](void* self, zwlr_screencopy_frame_v1*) { static_cast<Worker*>(self)->outcome_ = Outcome::failed; },
        .damage =
            [](void* self, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t y, std::uint32_t,
               std::uint32_t height) {
              static_cast<Worker*>(self)->damage_.add(static_cast<int>(y), static_cast<int>(y + height));
            },
        .linux_dmabuf = [](void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {},
        .buffer_done = [](void* self, zwlr_screencopy_frame_v1*) { static_cast<Worker*>(self)->copy(); },
    };
    zwlr_screencopy_frame_v1_add_listener(frame_, &listener, this);
    while (outcome_ == Outcome::pending) {
      if (!dispatch()) return false;
    }
    return true;
  }

  void offered(std::uint32_t format, std::uint32_t width, std::uint32_t height, std::uint32_t stride) {
    // Little-endian XRGB/ARGB are the B, G, R, A bytes of an Image; other formats are not read.
    if (!offered_ && (format == WL_SHM_FORMAT_XRGB8888 || format == WL_SHM_FORMAT_ARGB8888) && width > 0 &&
        height > 0 && stride >= width * 4) {
      offered_ = true;
      offer_ = {format, static_cast<int>(width), static_cast<int>(height), stride};
    }
    // Before version 3 there is no buffer_done: the one buffer event is the whole offer.
    if (connection_->screencopyVersion() < 3) copy();
  }

  void copy() {
    if (!offered_) {
      unsupported_ = true;
      // No buffer this host can read: the frame is given up (destroying it is the only answer).
      outcome_ = Outcome::failed;
      return;
    }
    if (!buffer_ || bufferShape_.format != offer_.format || bufferShape_.width != offer_.width ||
        bufferShape_.height != offer_.height || bufferShape_.stride != offer_.stride) {
      releaseBuffer();
      if (!makeBuffer()) {
        outcome_ = Outcome::failed;
        return;
      }
    }
    // A picture that must go out whole (new settings) is copied at once, changed or not.
    if (connection_->screencopyVersion() >= 2 && !whole_) {
      zwlr_screencopy_frame_v1_copy_with_damage(frame_, buffer_);
      reportsDamage_ = true;
    } else {
      zwlr_screencopy_frame_v1_copy(frame_, buffer_);
      reportsDamage_ = false;
    }
  }

  bool makeBuffer() {
    const std::size_t size = static_cast<std::size_t>(offer_.stride) * offer_.height;
    const int fd = ::memfd_create("tessline-screencopy", MFD_CLOEXEC);
    if (fd < 0) return false;
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
      ::close(fd);
      return false;
    }
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
      ::close(fd);
      return false;
    }
    wl_shm_pool* pool = wl_shm_create_pool(connection_->shm(), fd, static_cast<std::int32_t>(size));
    buffer_ = wl_shm_pool_create_buffer(pool, 0, offer_.width, offer_.height, static_cast<std::int32_t>(offer_.stride),
                                        offer_.format);
    wl_shm_pool_destroy(pool);
    ::close(fd);  // the mapping and the compositor's copy of the descriptor keep the memory
    memory_ = static_cast<std::uint8_t*>(memory);
    memorySize_ = size;
    bufferShape_ = offer_;
    return true;
  }

  void releaseBuffer() {
    if (buffer_) wl_buffer_destroy(buffer_);
    buffer_ = nullptr;
    if (memory_) ::munmap(memory_, memorySize_);
    memory_ = nullptr;
  }

  // Reads and handles what the compositor sent, waiting for it. False when woken to end or when
  // the connection failed.
  bool dispatch() {
    wl_display* display = connection_->display();
    // Events already queued are handled first: one of them may be the awaited outcome.
    while (wl_display_prepare_read(display) != 0) {
      const int handled = wl_display_dispatch_pending(display);
      if (handled < 0) return lost();
      if (handled > 0) return true;
    }
    if (wl_display_flush(display) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(display);
      return lost();
    }
    pollfd waiting[2] = {{wl_display_get_fd(display), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int ready = 0;
    do {
      ready = ::poll(waiting, 2, -1);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
      wl_display_cancel_read(display);
      return false;
    }
    if (waiting[1].revents & POLLIN) {
      wl_display_cancel_read(display);
      if (woken()) return false;
      outcome_ = Outcome::abandoned;  // new settings
      return true;
    }
    if (waiting[0].revents & (POLLIN | POLLERR | POLLHUP)) {
      if (wl_display_read_events(display) < 0) return lost();
    } else {
      wl_display_cancel_read(display);
    }
    return wl_display_dispatch_pending(display) >= 0 || lost();
  }

  bool lost() {
    end("The Wayland compositor closed the connection.");
    return false;
  }

  // Waits `duration` (cut short by new settings); false when woken to end meanwhile.
  bool pause(std::chrono::steady_clock::duration duration) {
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(duration).count();
    pollfd waiting{wake_[0], POLLIN, 0};
    int ready = 0;
    do {
      ready = ::poll(&waiting, 1, static_cast<int>(milliseconds));
    } while (ready < 0 && errno == EINTR);
    return ready == 0 || (ready > 0 && !woken());
  }

  void end(std::string description) {
    if (ended_) return;
    ended_ = true;
    if (onEnded_) onEnded_(Error{std::move(description)});
  }

  // The copied frame against the last picture: only rows that differ count, and only rows the
  // compositor called damaged are looked at (all of them without damage reports).
  void take() {
    const int width = bufferShape_.width, height = bufferShape_.height;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    auto source = [&](int y) { return memory_ + static_cast<std::size_t>(bufferShape_.stride) * (yInvert_ ? height - 1 - y : y); };

    ChangedRows changed;
    ChangedRows candidates = reportsDamage_ ? damage_ : ChangedRows::every();
    if (yInvert_ && !candidates.isEvery()) {
      ChangedRows flipped;
      for (const auto& span : candidates.spans()) flipped.add(height - span.end, height - span.first);
      candidates = flipped;
    }
    if (whole_ || picture_.width != width || picture_.height != height) {
      picture_ = Image::allocate(width, height);
      changed.addEvery();
      whole_ = false;
    } else if (picture_.pixels.use_count() > 1) {
      // Somebody still holds the last picture: the new one goes into fresh memory.
      Image fresh = Image::allocate(width, height);
      std::memcpy(fresh.pixels.get(), picture_.pixels.get(), picture_.stride * picture_.height);
      picture_ = fresh;
    }
    for (int y = 0; y < height; ++y) {
      if (!changed.isEvery() && !candidates.touches(y, y + 1)) continue;
      if (changed.isEvery() || std::memcmp(picture_.row(y), source(y), rowBytes) != 0) {
        std::memcpy(picture_.row(y), source(y), rowBytes);
        if (!changed.isEvery()) changed.add(y, y + 1);
      }
    }
    if (changed.isNone()) return;  // the same picture again: nothing to send
    deliver(changed);
  }

  void deliver(const ChangedRows& changed) {
    const int width = settings_.width > 0 ? settings_.width : picture_.width;
    const int height = settings_.height > 0 ? settings_.height : picture_.height;
    if (width == picture_.width && height == picture_.height) {
      if (handler_) handler_(ScreenSample{true, ScreenSample::FrameStatus::complete, picture_, changed});
      return;
    }
    const ChangedRows scaledRows =
        changed.scaled(picture_.height, height, LibyuvScaler::reach(picture_.height, height));
    bool kept = true;
    if (output_image_.empty() || output_image_.width != width || output_image_.height != height ||
        output_image_.pixels.use_count() > 1) {
      output_image_ = Image::allocate(width, height);
      kept = false;
    }
    scaler_.scale(picture_.pixels.get(), picture_.width, picture_.height, picture_.stride, output_image_,
                  kept && !changed.isEvery() ? scaledRows : ChangedRows::every());
    if (handler_) handler_(ScreenSample{true, ScreenSample::FrameStatus::complete, output_image_, scaledRows});
  }

  struct Shape {
    std::uint32_t format = 0;
    int width = 0, height = 0;
    std::uint32_t stride = 0;
  };

  std::unique_ptr<WlrootsConnection> connection_;
  wl_output* const output_;
  std::thread thread_;
  int wake_[2] = {-1, -1};  // a byte in it: new settings, or the end when `quit_` is set
  std::atomic<bool> quit_{false};

  std::mutex mutex_;
  std::optional<CaptureSettings> pendingSettings_;  // under the mutex

  // Pixel thread only.
  CaptureSettings settings_;
  ScreenHandler handler_;
  CaptureService::StopHandler onEnded_;
  bool ended_ = false;
  zwlr_screencopy_frame_v1* frame_ = nullptr;
  Outcome outcome_ = Outcome::pending;
  bool offered_ = false, unsupported_ = false, yInvert_ = false, reportsDamage_ = false;
  Shape offer_, bufferShape_;
  ChangedRows damage_;
  wl_buffer* buffer_ = nullptr;
  std::uint8_t* memory_ = nullptr;
  std::size_t memorySize_ = 0;
  bool whole_ = true;  // the next picture goes out whole (first one, new settings)
  std::chrono::steady_clock::time_point lastTakenAt_{};  // when the last copy was taken; paces the next
  Image picture_;       // the last picture, at the output's size
  Image output_image_;  // the last picture scaled
  LibyuvScaler scaler_;
};

WlrootsCaptureStream::WlrootsCaptureStream(MainLoop& loop, std::string display, std::string output,
                                           CaptureSettings settings, CaptureService::StopHandler onStopWithError)
    : CaptureStreamBase(loop),
      display_(std::move(display)),
      output_(std::move(output)),
      settings_(std::move(settings)),
      onStopWithError_(std::move(onStopWithError)) {}

WlrootsCaptureStream::~WlrootsCaptureStream() = default;

void WlrootsCaptureStream::begin(ScreenHandler screen, Completion completion) {
  auto connection = WlrootsConnection::open(display_);
  if (!connection) return answer(std::move(completion), connection.error());
  if (!(*connection)->screencopy()) {
    return answer(std::move(completion), Error{"The Wayland compositor offers no screen copy."});
  }
  const WlrootsConnection::Output* output = (*connection)->output(output_);
  if (!output) return answer(std::move(completion), Error{"The display is not attached."});
  wl_output* target = output->output;
  // The stop handler may run on any thread, at most once (the worker calls it once).
  worker_ = std::make_unique<Worker>(std::move(*connection), target, settings_, std::move(screen), onStopWithError_);
  if (auto error = worker_->start()) {
    worker_.reset();
    return answer(std::move(completion), error);
  }
  answer(std::move(completion), std::nullopt);
}

void WlrootsCaptureStream::reconfigure(const CaptureSettings& settings, Completion completion) {
  if (!worker_) return answer(std::move(completion), Error{"The capture is not running."});
  settings_ = settings;
  worker_->updateSettings(settings);
  answer(std::move(completion), std::nullopt);
}

void WlrootsCaptureStream::end(Completion completion) {
  worker_.reset();  // the pixel thread has ended when this returns
  answer(std::move(completion), std::nullopt);
}

}  // namespace tessline::platform::desktop
