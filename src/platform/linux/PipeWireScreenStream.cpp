#include "platform/linux/PipeWireScreenStream.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/linux/LibyuvScaler.h"

namespace tessline::platform::desktop {

namespace {
// The cursor metadata with room for a 64 × 64 bitmap, which Mutter fills when the shape changes.
constexpr int kCursorMetaSize = static_cast<int>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + 64 * 64 * 4);
}  // namespace

// Everything the PipeWire thread touches. Its callbacks run with the thread loop's lock held, so
// the main thread takes that lock to change the settings or to tear the stream down.
class PipeWireScreenStream::Consumer {
 public:
  Consumer(CaptureSettings settings, CaptureStream::ScreenHandler handler, EndHandler onEnded, CursorHandler onCursor)
      : settings_(std::move(settings)),
        handler_(std::move(handler)),
        onEnded_(std::move(onEnded)),
        onCursor_(std::move(onCursor)) {}

  ~Consumer() {
    // Must be called without the loop's lock, because the thread may need it to finish. Every
    // pointer is checked since open() can fail at any step and leave the rest null.
    if (loop_) pw_thread_loop_stop(loop_);  // waits for the thread; no callback runs after it
    if (stream_) {
      // Removed first, so the state change caused by destroying the stream does not reach end() as
      // if the stream had closed by itself.
      spa_hook_remove(&streamListener_);
      pw_stream_destroy(stream_);
    }
    // Reverse order of creation: the stream lives on the core, the core on the context, and the
    // context on the loop.
    if (core_) pw_core_disconnect(core_);
    if (context_) pw_context_destroy(context_);
    if (loop_) pw_thread_loop_destroy(loop_);
  }

  std::optional<Error> open(std::uint32_t node) {
    pw_init(nullptr, nullptr);
    loop_ = pw_thread_loop_new("tessline-pixels", nullptr);
    if (!loop_) return Error{"Cannot start the screen’s picture thread."};
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    if (!context_) return Error{"Cannot reach PipeWire."};
    if (pw_thread_loop_start(loop_) < 0) return Error{"Cannot start the screen’s picture thread."};
    // The thread already runs, so connecting needs the lock; callbacks wait until the stream is
    // fully set up.
    pw_thread_loop_lock(loop_);
    std::optional<Error> error = connect(node);
    pw_thread_loop_unlock(loop_);
    return error;
  }

  void updateSettings(const CaptureSettings& settings) {
    pw_thread_loop_lock(loop_);
    settings_ = settings;
    // The output size may have changed, so rows unchanged at the node must be sent as well.
    // Nothing is sent now: the settings apply when the next picture arrives.
    whole_ = true;
    pw_thread_loop_unlock(loop_);
  }

 private:
  std::optional<Error> connect(std::uint32_t node) {
    core_ = pw_context_connect(context_, nullptr, 0);
    if (!core_) return Error{"Cannot reach PipeWire."};
    stream_ = pw_stream_new(core_, "tessline-screen",
                            pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                              PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!stream_) return Error{"Cannot open the screen’s picture stream."};
    static const pw_stream_events events = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.state_changed = [](void* self, pw_stream_state, pw_stream_state state, const char* error) {
        static_cast<Consumer*>(self)->stateChanged(state, error);
      };
      e.param_changed = [](void* self, std::uint32_t id, const spa_pod* param) {
        static_cast<Consumer*>(self)->paramChanged(id, param);
      };
      e.process = [](void* self) { static_cast<Consumer*>(self)->process(); };
      return e;
    }();
    pw_stream_add_listener(stream_, &streamListener_, &events, this);

    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_rectangle minSize = SPA_RECTANGLE(1, 1), maxSize = SPA_RECTANGLE(16384, 16384),
                        defaultSize = SPA_RECTANGLE(1920, 1080);
    const spa_fraction minRate = SPA_FRACTION(0, 1), maxRate = SPA_FRACTION(1000, 1),
                       defaultRate = SPA_FRACTION(30, 1);
    // The compositor sends at most this many pictures a second, and a last change that came too
    // soon after the one before follows when its turn comes: the settings' frame interval at the
    // start (a later interval is not negotiated again). Mutter takes pictures on its own repaint
    // (60 Hz) and drops one that comes a hair early, so the rate asked for is 5 % above the cap:
    // its repaints then fall on the cap's interval instead of the one after it.
    const auto interval = std::chrono::duration<double>(settings_.minimumFrameInterval).count();
    const spa_fraction cap =
        interval > 0 ? SPA_FRACTION(static_cast<std::uint32_t>(1000.0 / (interval * 0.95) + 0.5), 1000) : maxRate;
    const spa_pod* params[1];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
        SPA_FORMAT_VIDEO_format, SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                                                        SPA_VIDEO_FORMAT_BGRA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minSize, &maxSize),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&defaultRate, &minRate, &maxRate),
        SPA_FORMAT_VIDEO_maxFramerate, SPA_POD_CHOICE_RANGE_Fraction(&cap, &minRate, &cap)));
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS);
    if (pw_stream_connect(stream_, PW_DIRECTION_INPUT, node, flags, params, 1) < 0) {
      return Error{"Cannot open the screen’s picture stream."};
    }
    return std::nullopt;
  }

  void end(std::string description) {
    // An error may be followed by the unconnected state; only the first of them is reported.
    if (ended_) return;
    ended_ = true;
    if (onEnded_) onEnded_(std::move(description));
  }

  void stateChanged(pw_stream_state state, const char* error) {
    if (state == PW_STREAM_STATE_ERROR) end(error ? std::string("The screen’s picture stream failed: ") + error
                                                  : std::string("The screen’s picture stream failed."));
    if (state == PW_STREAM_STATE_UNCONNECTED) end("The screen’s picture stream closed.");
  }

  void paramChanged(std::uint32_t id, const spa_pod* param) {
    if (id != SPA_PARAM_Format || !param) return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    width_ = static_cast<int>(info.size.width);
    height_ = static_cast<int>(info.size.height);
    whole_ = true;
    // Shared memory only: the pixels are read on this thread, with no GPU to import into.
    std::uint8_t buffer[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[2];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
        SPA_POD_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    // Where the pointer is, for a viewer that draws it itself (the compositor leaves it out).
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
        SPA_PARAM_META_size, SPA_POD_Int(kCursorMetaSize)));
    pw_stream_update_params(stream_, params, 2);
  }

  void process() {
    // Only the newest picture matters; older queued ones go straight back. A cursor-only update
    // after it carries no pixels, so it does not replace the picture, only the pointer.
    pw_buffer* picture = nullptr;
    while (pw_buffer* next = pw_stream_dequeue_buffer(stream_)) {
      readCursor(*next->buffer);
      if (!hasPixels(*next->buffer)) {
        pw_stream_queue_buffer(stream_, next);
        continue;
      }
      if (picture) pw_stream_queue_buffer(stream_, picture);
      picture = next;
    }
    if (!picture) return;
    take(*picture->buffer);
    pw_stream_queue_buffer(stream_, picture);
  }

  // Cursor-only updates come as empty chunks flagged corrupted.
  static bool hasPixels(const spa_buffer& buffer) {
    if (buffer.n_datas < 1) return false;
    const spa_data& data = buffer.datas[0];
    return data.data && data.chunk && data.chunk->size > 0 && !(data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED);
  }

  void readCursor(spa_buffer& buffer) {
    if (!onCursor_) return;
    auto* cursor = static_cast<spa_meta_cursor*>(spa_buffer_find_meta_data(&buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)));
    if (cursor && spa_meta_cursor_is_valid(cursor)) onCursor_(cursor->position.x, cursor->position.y);
  }

  void take(const spa_buffer& buffer) {
    if (!hasPixels(buffer) || width_ <= 0 || height_ <= 0) return;
    const spa_data& data = buffer.datas[0];
    const std::size_t stride = data.chunk->stride > 0 ? static_cast<std::size_t>(data.chunk->stride)
                                                      : static_cast<std::size_t>(width_) * 4;
    const std::size_t rowBytes = static_cast<std::size_t>(width_) * 4;
    if (stride < rowBytes || data.chunk->offset + stride * (height_ - 1) + rowBytes > data.maxsize) return;
    const auto* pixels = static_cast<const std::uint8_t*>(data.data) + data.chunk->offset;

    ChangedRows changed;
    if (whole_ || frame_.width != width_ || frame_.height != height_) {
      frame_ = Image::allocate(width_, height_);
      changed.addEvery();
      whole_ = false;
    } else if (frame_.pixels.use_count() > 1) {
      // Somebody still holds the last picture: the new one goes into fresh memory.
      Image fresh = Image::allocate(width_, height_);
      std::memcpy(fresh.pixels.get(), frame_.pixels.get(), frame_.stride * frame_.height);
      frame_ = fresh;
    }
    for (int y = 0; y < height_; ++y) {
      const std::uint8_t* source = pixels + stride * y;
      if (changed.isEvery() || std::memcmp(frame_.row(y), source, rowBytes) != 0) {
        std::memcpy(frame_.row(y), source, rowBytes);
        int end = y + 1;
        if (!changed.isEvery()) {
          while (end < height_ && std::memcmp(frame_.row(end), pixels + stride * end, rowBytes) != 0) {
            std::memcpy(frame_.row(end), pixels + stride * end, rowBytes);
            ++end;
          }
          changed.add(y, end);
        }
        y = end - 1;
      }
    }
    if (changed.isNone()) return;  // the same picture again: nothing to send
    deliver(changed);
  }

  void deliver(const ChangedRows& changed) {
    const int width = settings_.width > 0 ? settings_.width : width_;
    const int height = settings_.height > 0 ? settings_.height : height_;
    if (width == width_ && height == height_) {
      if (handler_) handler_(ScreenSample{true, ScreenSample::FrameStatus::complete, frame_, changed});
      return;
    }
    const ChangedRows scaledRows = changed.scaled(height_, height, LibyuvScaler::reach(height_, height));
    bool kept = true;
    if (output_.empty() || output_.width != width || output_.height != height || output_.pixels.use_count() > 1) {
      output_ = Image::allocate(width, height);
      kept = false;
    }
    scaler_.scale(frame_.pixels.get(), width_, height_, frame_.stride, output_,
                  kept ? scaledRows : ChangedRows::every());
    if (handler_) handler_(ScreenSample{true, ScreenSample::FrameStatus::complete, output_, scaledRows});
  }

  CaptureSettings settings_;
  CaptureStream::ScreenHandler handler_;
  EndHandler onEnded_;
  CursorHandler onCursor_;

  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_stream* stream_ = nullptr;
  // PipeWire links this hook into its own list and also holds `this`, so a Consumer must stay at
  // one address; it is kept behind a unique_ptr.
  spa_hook streamListener_{};

  // PipeWire thread only (or under the loop's lock).
  int width_ = 0, height_ = 0;
  bool whole_ = true;  // the next picture goes out whole (first one, new size, new settings)
  bool ended_ = false;
  Image frame_;   // the last picture, at the node's size
  Image output_;  // the last picture scaled
  LibyuvScaler scaler_;
};

Result<std::unique_ptr<PipeWireScreenStream>> PipeWireScreenStream::open(std::uint32_t node,
                                                                         CaptureSettings settings,
                                                                         CaptureStream::ScreenHandler handler,
                                                                         EndHandler onEnded,
                                                                         CursorHandler onCursor) {
  auto consumer =
      std::make_unique<Consumer>(std::move(settings), std::move(handler), std::move(onEnded), std::move(onCursor));
  if (auto error = consumer->open(node)) return *error;
  return std::unique_ptr<PipeWireScreenStream>(new PipeWireScreenStream(std::move(consumer)));
}

PipeWireScreenStream::PipeWireScreenStream(std::unique_ptr<Consumer> consumer) : consumer_(std::move(consumer)) {}

// Defaulted here, where Consumer is a complete type. Destroying it waits for the picture thread,
// so this must not run on that thread.
PipeWireScreenStream::~PipeWireScreenStream() = default;

void PipeWireScreenStream::updateSettings(const CaptureSettings& settings) { consumer_->updateSettings(settings); }

}  // namespace tessline::platform::desktop
