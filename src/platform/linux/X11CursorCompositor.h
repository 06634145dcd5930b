#pragma once

#include <X11/extensions/Xfixes.h>

#include "platform/MainLoop.h"
#include "platform/linux/X11CaptureSource.h"

namespace tessline::platform::desktop {

// Draws the pointer's cursor (from XFixes) into the pictures of the source it wraps, and wants
// a new picture when the cursor moves or changes on or near the captured region. The rows where
// it was drawn last are read afresh with the next picture (they hold the old cursor) and its old
// and new rectangles count as changed. The pointer is
// polled once per `pollInterval` (X reports no pointer motion over other clients' windows).
// Everything else is the wrapped source's; it must be set up already and outlive the wrapper.
class X11CursorCompositor final : public X11CaptureSource {
 public:
  X11CursorCompositor(X11CaptureContext& context, X11CaptureSource& source, Duration pollInterval)
      : context_(context), source_(source), pollInterval_(pollInterval) {}

  // Subscribes to cursor changes; the wrapped source is not set up again.
  std::optional<Error> setUp() override;
  void handle(const XEvent& event) override;
  void poll(Clock::time_point now) override;
  bool dirty() const override { return cursorMoved_ || source_.dirty(); }
  void markDirty() override { source_.markDirty(); }
  void clean() override {
    cursorMoved_ = false;
    source_.clean();
  }
  ChangedRows changedRows() const override;
  std::optional<Clock::time_point> notBefore() const override { return source_.notBefore(); }
  std::optional<Clock::time_point> wakeAt(Clock::time_point now) const override;
  PixelRect region() const override { return source_.region(); }
  Visual* visual() const override { return source_.visual(); }
  int depth() const override { return source_.depth(); }
  bool grab(X11ShmFrame& frame, ChangedRows& rows) override;
  const char* unreadable() const override { return source_.unreadable(); }

  void setPollInterval(Duration interval) { pollInterval_ = interval; }

  // Premultiplied ARGB (XFixes' longs, one pixel each) over opaque BGRX, in place, with the
  // cursor's top left at (`left`, `top`) of the picture.
  static void draw(const XFixesCursorImage& cursor, int left, int top, std::uint8_t* data, int width,
                   int height, std::size_t stride);

 private:
  X11CaptureContext& context_;
  X11CaptureSource& source_;
  Duration pollInterval_;
  int cursorX_ = -1, cursorY_ = -1;  // where the drawn cursor's hot spot was
  bool cursorChanged_ = false;
  bool cursorMoved_ = false;  // a picture is wanted for the cursor alone
  int pointerX_ = 0, pointerY_ = 0;  // where the pointer was last seen
  // The rows and columns of the picture the cursor was drawn into.
  int drawnTop_ = 0, drawnEnd_ = 0, drawnLeft_ = 0, drawnRight_ = 0;
};

}  // namespace tessline::platform::desktop
