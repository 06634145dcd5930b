#pragma once

#include <X11/extensions/Xfixes.h>

#include <functional>
#include <memory>
#include <optional>

#include "platform/MainLoop.h"
#include "platform/linux/X11CaptureSource.h"
#include "platform/linux/X11PointerMotion.h"

namespace tessline::platform::desktop {

// Draws the pointer's cursor (from XFixes) into the pictures of the source it wraps, and wants
// a new picture when the cursor moves or changes on or near the captured region. The rows where
// it was drawn last are read afresh with the next picture (they hold the old cursor) and its old
// and new rectangles count as changed. Where the pointer is gets asked only when `motion` says
// it may have moved (at most once per frame interval) or the cursor changed: a still pointer
// costs nothing. Everything else is the wrapped source's; it must be set up already and outlive
// the wrapper.
class X11CursorCompositor final : public X11CaptureSource {
 public:
  // Where the pointer's hot spot is on the root; none when the server cannot say.
  struct Position {
    int x = 0, y = 0;
  };
  using PointerQuery = std::function<std::optional<Position>()>;

  // `query` empty: XQueryPointer on the context's connection.
  X11CursorCompositor(X11CaptureContext& context, X11CaptureSource& source, std::unique_ptr<X11PointerMotion> motion,
                      PointerQuery query = {});
  ~X11CursorCompositor() override;
  X11CursorCompositor(const X11CursorCompositor&) = delete;
  X11CursorCompositor& operator=(const X11CursorCompositor&) = delete;

  // Subscribes to cursor changes (undone when the compositor goes); the wrapped source is not
  // set up again.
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

  void setPollInterval(Duration interval) { motion_->setInterval(interval); }

  // Premultiplied ARGB (XFixes' longs, one pixel each) over opaque BGRX, in place, with the
  // cursor's top left at (`left`, `top`) of the picture.
  static void draw(const XFixesCursorImage& cursor, int left, int top, std::uint8_t* data, int width,
                   int height, std::size_t stride);

 private:
  X11CaptureContext& context_;
  X11CaptureSource& source_;
  std::unique_ptr<X11PointerMotion> motion_;
  PointerQuery query_;
  bool subscribed_ = false;
  int cursorX_ = -1, cursorY_ = -1;  // where the drawn cursor's hot spot was
  bool cursorChanged_ = false;
  bool cursorMoved_ = false;  // a picture is wanted for the cursor alone
  int pointerX_ = 0, pointerY_ = 0;  // where the pointer was last seen
  // The rows and columns of the picture the cursor was drawn into.
  int drawnTop_ = 0, drawnEnd_ = 0, drawnLeft_ = 0, drawnRight_ = 0;
};

}  // namespace tessline::platform::desktop
