/*
 * Draws the mouse cursor into frames read by another capture source and takes it out again before
 * the next read. Events only set flags; `poll` turns them into `cursorMoved_` when the cursor
 * touches the captured region, and `changedRows` adds the rows it leaves and enters to those of
 * the source. `grab` then puts back the saved pixels, lets the source read, saves what lies under
 * the new place and draws there. That order matters, since the frame is reused and the source may
 * refresh only some of its rows.
 */
#include "platform/linux/X11CursorCompositor.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/linux/X11ShmFrame.h"

namespace tessline::platform::desktop {

namespace {

// A cursor is at most 64 × 64 here; a margin that size decides whether it touches the picture.
constexpr int cursorReach = 64;

}  // namespace

X11CursorCompositor::X11CursorCompositor(X11CaptureContext& context, X11CaptureSource& source,
                                         std::unique_ptr<X11PointerMotion> motion, PointerQuery query)
    : context_(context), source_(source), motion_(std::move(motion)), query_(std::move(query)) {
  // The default query holds `context` by reference, so the context must outlive it.
  if (!query_) {
    query_ = [&context]() -> std::optional<Position> {
      Window rootReturn = None, child = None;
      int x = 0, y = 0, wx = 0, wy = 0;
      unsigned int mask = 0;
      // False when the pointer is on another screen of the server; `poll` then leaves its state
      // alone.
      if (!XQueryPointer(context.display, context.root, &rootReturn, &child, &x, &y, &wx, &wy, &mask))
        return std::nullopt;
      return Position{x, y};
    };
  }
}

X11CursorCompositor::~X11CursorCompositor() {
  // Without the cursor drawn in, its changes must not wake the pixel thread any more.
  if (subscribed_) XFixesSelectCursorInput(context_.display, context_.root, 0);
}

std::optional<Error> X11CursorCompositor::setUp() {
  XFixesSelectCursorInput(context_.display, context_.root, XFixesDisplayCursorNotifyMask);
  subscribed_ = true;
  return std::nullopt;
}

void X11CursorCompositor::handle(const XEvent& event) {
  if (event.type == context_.fixesEvent + XFixesCursorNotify) {
    // Two flags because they are used up apart: `poll` clears this one, `grab` clears
    // `imageStale_` once it has fetched the image again.
    cursorChanged_ = true;
    imageStale_ = true;
  }
  motion_->handle(event);
  source_.handle(event);
}

void X11CursorCompositor::poll(Clock::time_point now) {
  source_.poll(now);
  // Both are asked every round: a due look must not wait for the cursor's next change.
  const bool moved = motion_->take(now);
  if (!moved && !cursorChanged_) return;
  const std::optional<Position> position = query_();
  // `cursorChanged_` stays set here, so a cursor change is looked at again in the next round.
  if (!position) return;
  const int x = position->x, y = position->y;
  const PixelRect region = source_.region();
  // With a reach of 64 the box is 128 wide: for a region spanning x 0 to 1920, a pointer at 1950
  // still counts as near, as its box starts at 1886.
  const bool nearNow = region.intersects(x - cursorReach, y - cursorReach, 2 * cursorReach, 2 * cursorReach);
  // `cursorX_` and `cursorY_` are where the cursor was last drawn, not last polled. A pointer that
  // has left the region thus still causes the picture that erases it.
  const bool nearBefore =
      region.intersects(cursorX_ - cursorReach, cursorY_ - cursorReach, 2 * cursorReach, 2 * cursorReach);
  pointerX_ = x;
  pointerY_ = y;
  pointerKnown_ = true;
  if ((x != cursorX_ || y != cursorY_) && (nearNow || nearBefore)) cursorMoved_ = true;
  if (cursorChanged_ && nearNow) cursorMoved_ = true;
  cursorChanged_ = false;
}

std::optional<X11CaptureSource::Clock::time_point> X11CursorCompositor::wakeAt(Clock::time_point now) const {
  const auto look = motion_->wakeAt(now);
  const auto inner = source_.wakeAt(now);
  if (!look) return inner;
  return inner ? std::min(*inner, *look) : look;
}

X11CursorCompositor::Place X11CursorCompositor::clipped(int left, int top, int width, int height, int frameWidth,
                                                        int frameHeight) {
  // Example: left -10 and width 24 in a frame 1920 wide give columns 0 to 14, the end excluded.
  // With nothing visible the default `Place` is returned instead of inverted bounds.
  Place place{std::max(0, top), std::min(frameHeight, top + height), std::max(0, left), std::min(frameWidth, left + width)};
  if (place.end <= place.top || place.right <= place.left) return {};
  return place;
}

ChangedRows X11CursorCompositor::changedRows() const {
  ChangedRows rows = source_.changedRows();
  if (cursorMoved_) {
    rows.add(drawn_.top, drawn_.end, drawn_.left, drawn_.right);
    // Where it is about to be drawn.
    const PixelRect region = source_.region();
    const int x = pointerX_ - region.x, y = pointerY_ - region.y;
    Place next;
    if (image_ && !imageStale_) {
      next = clipped(x - image_->xhot, y - image_->yhot, image_->width, image_->height, region.width, region.height);
    } else {
      // The hot spot lies within the cursor, whatever its new image.
      next = clipped(x - cursorReach, y - cursorReach, 2 * cursorReach, 2 * cursorReach, region.width, region.height);
    }
    rows.add(next.top, next.end, next.left, next.right);
  }
  return rows;
}

// Must run before the source reads: in rows it does not refresh, the old cursor would stay and
// then be saved as background. Pixels saved from a frame of another size are not put back.
void X11CursorCompositor::takeOut(X11ShmFrame& frame) {
  if (under_.empty() || frame.width() != underWidth_ || frame.height() != underHeight_) return;
  const std::size_t rowBytes = static_cast<std::size_t>(drawn_.right - drawn_.left) * 4;
  for (int y = drawn_.top; y < drawn_.end; ++y) {
    std::memcpy(frame.data() + frame.stride() * y + static_cast<std::size_t>(drawn_.left) * 4,
                under_.data() + rowBytes * (y - drawn_.top), rowBytes);
  }
}

bool X11CursorCompositor::grab(X11ShmFrame& frame, ChangedRows& rows) {
  takeOut(frame);
  if (!source_.grab(frame, rows)) {
    under_.clear();  // the frame is read afresh after a failed read
    return false;
  }
  if (imageStale_ || !image_) {
    image_.reset(XFixesGetCursorImage(context_.display));
    // Cleared even when no image came back; the missing `image_` makes the next `grab` ask again.
    imageStale_ = false;
    if (image_) {
      // The position delivered with the image replaces the polled one, so shape and place belong
      // together.
      pointerX_ = image_->x;
      pointerY_ = image_->y;
      pointerKnown_ = true;
    }
  }
  Place now;
  // Emptied even if no cursor gets drawn, so that the next `takeOut` does not restore outdated
  // pixels.
  under_.clear();
  if (image_ && pointerKnown_) {
    const PixelRect region = source_.region();
    const int left = pointerX_ - image_->xhot - region.x, top = pointerY_ - image_->yhot - region.y;
    now = clipped(left, top, image_->width, image_->height, frame.width(), frame.height());
    const std::size_t rowBytes = static_cast<std::size_t>(now.right - now.left) * 4;
    under_.resize(rowBytes * (now.end - now.top));
    for (int y = now.top; y < now.end; ++y) {
      std::memcpy(under_.data() + rowBytes * (y - now.top),
                  frame.data() + frame.stride() * y + static_cast<std::size_t>(now.left) * 4, rowBytes);
    }
    underWidth_ = frame.width();
    underHeight_ = frame.height();
    // Takes the unclipped corner, which may be negative, because `draw` skips outside pixels
    // itself and needs the true offset into the image.
    draw(*image_, left, top, frame.data(), frame.width(), frame.height(), frame.stride());
    cursorX_ = pointerX_;
    cursorY_ = pointerY_;
  }
  const unsigned long serial = image_ ? image_->cursor_serial : 0;
  // Put back and drawn again in the same place, the same cursor changes no pixel.
  if (!(now == drawn_) || serial != drawnSerial_) {
    rows.add(drawn_.top, drawn_.end, drawn_.left, drawn_.right);
    rows.add(now.top, now.end, now.left, now.right);
  }
  drawn_ = now;
  drawnSerial_ = serial;
  return true;
}

void X11CursorCompositor::draw(const XFixesCursorImage& cursor, int left, int top, std::uint8_t* data, int width,
                               int height, std::size_t stride) {
  for (int cy = 0; cy < cursor.height; ++cy) {
    const int y = top + cy;
    if (y < 0 || y >= height) continue;
    for (int cx = 0; cx < cursor.width; ++cx) {
      const int x = left + cx;
      if (x < 0 || x >= width) continue;
      // XFixes stores each 32-bit ARGB pixel in an `unsigned long`, which may be 64 bits wide,
      // hence the cast.
      const auto argb = static_cast<std::uint32_t>(cursor.pixels[cy * cursor.width + cx]);
      const std::uint32_t alpha = argb >> 24;
      if (alpha == 0) continue;
      std::uint8_t* pixel = data + stride * y + static_cast<std::size_t>(x) * 4;
      const std::uint32_t keep = 255 - alpha;
      // The cursor's colours are already multiplied by alpha, so only the background is scaled.
      // Colour 64 at alpha 128 over 200 gives 64 + 200 * 127 / 255 = 163. Bytes are written blue,
      // green, red; the fourth is left as it was.
      pixel[0] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (argb & 0xff) + pixel[0] * keep / 255));
      pixel[1] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, ((argb >> 8) & 0xff) + pixel[1] * keep / 255));
      pixel[2] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, ((argb >> 16) & 0xff) + pixel[2] * keep / 255));
    }
  }
}

}  // namespace tessline::platform::desktop
