#pragma once

#include <X11/extensions/Xfixes.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/MainLoop.h"
#include "platform/linux/X11CaptureSource.h"
#include "platform/linux/X11PointerMotion.h"

namespace tessline::platform::desktop {

// Draws the pointer's cursor (from XFixes) into the pictures of the source it wraps, and wants
// a new picture when the cursor moves or changes on or near the captured region. The pixels it
// covers are kept before it is drawn and put back before the next read, so the kept frame needs
// no read where only the cursor was; its old and new rectangles count as changed only when it
// moved or its image changed. Where the pointer is gets asked only when `motion` says it may
// have moved (at most once per frame interval) or the cursor changed, and the cursor's image
// only when XFixes says it changed: a still pointer costs nothing, and a picture of other
// changes no round trip for the cursor. Everything else is the wrapped source's; it must be set
// up already and outlive the wrapper.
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
  struct ImageFree {
    void operator()(XFixesCursorImage* image) const { XFree(image); }
  };
  // Where a cursor image lies in the picture, clipped to it.
  struct Place {
    int top = 0, end = 0, left = 0, right = 0;
    bool operator==(const Place&) const = default;
  };
  static Place clipped(int left, int top, int width, int height, int frameWidth, int frameHeight);
  // Puts the pixels the cursor covered back into `frame` (nothing when it was drawn into a frame
  // of another size, or not at all).
  void takeOut(X11ShmFrame& frame);

  X11CaptureContext& context_;
  X11CaptureSource& source_;
  std::unique_ptr<X11PointerMotion> motion_;
  PointerQuery query_;
  bool subscribed_ = false;
  int cursorX_ = -1, cursorY_ = -1;  // where the drawn cursor's hot spot was
  bool cursorChanged_ = false;
  bool cursorMoved_ = false;  // a picture is wanted for the cursor alone
  int pointerX_ = 0, pointerY_ = 0;  // where the pointer was last seen
  bool pointerKnown_ = false;
  std::unique_ptr<XFixesCursorImage, ImageFree> image_;  // the cursor's image as last fetched
  bool imageStale_ = true;  // XFixes said it changed since
  // The rectangle of the picture the cursor was drawn into, the image drawn, and what lay there.
  Place drawn_;
  unsigned long drawnSerial_ = 0;
  int underWidth_ = 0, underHeight_ = 0;  // the frame's size when it was drawn
  std::vector<std::uint8_t> under_;
};

}  // namespace tessline::platform::desktop
