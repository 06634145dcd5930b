#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/Bytes.h"
#include "platform/Displays.h"
#include "platform/Geometry.h"
#include "platform/MainLoop.h"
#include "platform/PointerLocation.h"

namespace tessline::capture {

// The pointer watch of a display session: while the viewer draws the Mac's pointer itself, the
// pointer position goes out as a pointer message whenever it changed, at most one per viewer
// request (`wantsCursor`), sampled every 32 ms. A position equal to the last one sent
// (`lastCursorPacket`) waits until the pointer moves.
//
// Thread: main loop only. Lifetime: made with `make` and owned by the host; its timer holds it
// weakly, and nothing runs once it is gone. `send` runs inside a pass; it sends the payload as
// one pointer message when a channel exists, and must not own the watch's owner.
class CursorWatch : public std::enable_shared_from_this<CursorWatch> {
 public:
  using Sender = std::function<void(Bytes payload)>;

  static constexpr double interval = 0.032;  // seconds between passes

  // All three outlive the watch.
  static std::shared_ptr<CursorWatch> make(platform::MainLoop& loop,
                                           const platform::PointerLocation& pointer,
                                           const platform::Displays& displays, Sender send);

  CursorWatch(const CursorWatch&) = delete;
  CursorWatch& operator=(const CursorWatch&) = delete;
  ~CursorWatch();

  // The viewer's pointer payload 0x01 sets it, 0x00 clears it; a sent position clears it.
  bool wantsCursor() const { return wantsCursor_; }
  void setWantsCursor(bool wants) { wantsCursor_ = wants; }

  // `startCursorWatch(display)`: nothing when the watch already runs; otherwise the first pass
  // runs on the loop's next turn and then every 32 ms.
  void start(DisplayID display);
  // `stopCursorWatch`: ends the watch and forgets the last payload sent.
  void stop();
  // Session end: the watch stops and the viewer's request is forgotten.
  void reset();

  bool running() const { return running_; }
  const std::optional<Bytes>& lastCursorPacket() const { return lastCursorPacket_; }

 private:
  CursorWatch(platform::MainLoop& loop, const platform::PointerLocation& pointer,
              const platform::Displays& displays, Sender send);

  void schedule(platform::Duration delay);
  void pass(std::uint64_t run);

  platform::MainLoop& loop_;
  const platform::PointerLocation& pointer_;
  const platform::Displays& displays_;
  Sender send_;
  bool wantsCursor_ = false;
  std::optional<Bytes> lastCursorPacket_;
  bool running_ = false;
  DisplayID display_ = 0;
  std::uint64_t run_ = 0;  // names the current watch in its timer; a stop or start moves it on
  platform::TaskHandle timer_;
};

}  // namespace tessline::capture
