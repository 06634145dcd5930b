#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/CaptureService.h"
#include "platform/Result.h"

namespace tessline::platform::desktop {

// The consumer of one PipeWire video node that a compositor feeds (BGRx pictures in shared
// memory), on a PipeWire thread loop of its own: the stream's pixel thread.
//
// Each buffer is compared with the last picture handed on, and only a buffer that differs
// becomes a sample, naming the rows that changed: a compositor that sends no damage still sends
// nothing for an unchanged screen. Buffers without pixels (cursor-only updates, corrupted
// chunks) are skipped. Pictures go out scaled to the settings' size, lent to the handler as the
// X11 stream lends its frames.
//
// Made and destroyed on the main thread. `open` starts the thread; the handler and `onEnded`
// (once, when the node or the PipeWire daemon goes) run on it. After the destructor returns, the
// thread has ended and no handler runs any more.
class PipeWireScreenStream {
 public:
  using EndHandler = std::function<void(std::string description)>;
  // Where the compositor's cursor metadata puts the pointer, in the node's pixels; on the thread.
  using CursorHandler = std::function<void(int x, int y)>;

  static Result<std::unique_ptr<PipeWireScreenStream>> open(std::uint32_t node, CaptureSettings settings,
                                                            CaptureStream::ScreenHandler handler,
                                                            EndHandler onEnded, CursorHandler onCursor = {});
  ~PipeWireScreenStream();
  PipeWireScreenStream(const PipeWireScreenStream&) = delete;
  PipeWireScreenStream& operator=(const PipeWireScreenStream&) = delete;

  // Takes effect from the next picture on, which comes out whole.
  void updateSettings(const CaptureSettings& settings);

 private:
  class Consumer;
  explicit PipeWireScreenStream(std::unique_ptr<Consumer> consumer);
  std::unique_ptr<Consumer> consumer_;
};

}  // namespace tessline::platform::desktop
