#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <memory>
#include <optional>

#include "platform/MainLoop.h"
#include "platform/linux/X11CaptureSource.h"

namespace tessline::platform::desktop {

// Tells the cursor compositor when the pointer may have moved, so that it asks the server where
// the pointer is only then. Pixel thread only, on the capture context's connection, which
// outlives it; whatever it subscribed to is unsubscribed when it goes.
class X11PointerMotion {
 public:
  using Clock = std::chrono::steady_clock;

  // Events where the server has XInput 2 (X11PointerEvents); otherwise a look every `interval`
  // (X11PointerPolling).
  static std::unique_ptr<X11PointerMotion> make(X11CaptureContext& context, Duration interval);

  virtual ~X11PointerMotion() = default;
  // Every event the connection delivers.
  virtual void handle(const XEvent& event) = 0;
  // True when the pointer may have moved since the last true, and a look is due now.
  virtual bool take(Clock::time_point now) = 0;
  // When `take` wants to be asked although no event came (none: not until an event).
  virtual std::optional<Clock::time_point> wakeAt(Clock::time_point now) const = 0;
  // The least time between two looks (the capture's frame interval).
  virtual void setInterval(Duration interval) = 0;
};

// XInput 2 raw motion on the root: every move of a pointing device (a mouse, XTest's), whatever
// window it is over, without a look of our own while the pointer stands still. A warp
// (XWarpPointer) makes no raw motion; it is seen from the ordinary motion the root gets when no
// window under the pointer takes motion itself, and otherwise with the next move or change of
// the cursor's image (a picture draws the cursor where the last look found it). While the
// pointer moves, looks are at most one per `interval`.
class X11PointerEvents final : public X11PointerMotion {
 public:
  // None when the server has no XInput 2.0.
  static std::unique_ptr<X11PointerEvents> open(X11CaptureContext& context, Duration interval);
  ~X11PointerEvents() override;
  X11PointerEvents(const X11PointerEvents&) = delete;
  X11PointerEvents& operator=(const X11PointerEvents&) = delete;

  void handle(const XEvent& event) override;
  bool take(Clock::time_point now) override;
  std::optional<Clock::time_point> wakeAt(Clock::time_point now) const override;
  void setInterval(Duration interval) override { interval_ = interval; }

 private:
  X11PointerEvents(X11CaptureContext& context, int opcode, Duration interval)
      : context_(context), opcode_(opcode), interval_(interval) {}
  void select(bool on);

  X11CaptureContext& context_;
  const int opcode_;
  Duration interval_;
  bool moved_ = true;  // where the pointer is at the start is not known yet
  std::optional<Clock::time_point> lastLook_;
};

// A look every `interval`, for servers without XInput 2 (X reports no pointer motion over other
// clients' windows).
class X11PointerPolling final : public X11PointerMotion {
 public:
  explicit X11PointerPolling(Duration interval) : interval_(interval) {}

  void handle(const XEvent&) override {}
  bool take(Clock::time_point) override { return true; }
  std::optional<Clock::time_point> wakeAt(Clock::time_point now) const override { return now + interval_; }
  void setInterval(Duration interval) override { interval_ = interval; }

 private:
  Duration interval_;
};

}  // namespace tessline::platform::desktop
