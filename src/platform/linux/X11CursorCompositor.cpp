#include "platform/linux/X11CursorCompositor.h"

#include <algorithm>
#include <cstdint>

#include "platform/linux/X11ShmFrame.h"

namespace tessline::platform::desktop {

namespace {

// A cursor is at most 64 × 64 here; a margin that size decides whether it touches the picture.
constexpr int cursorReach = 64;

}  // namespace

X11CursorCompositor::X11CursorCompositor(X11CaptureContext& context, X11CaptureSource& source,
                                         std::unique_ptr<X11PointerMotion> motion, PointerQuery query)
    : context_(context), source_(source), motion_(std::move(motion)), query_(std::move(query)) {
  if (!query_) {
    query_ = [&context]() -> std::optional<Position> {
      Window rootReturn = None, child = None;
      int x = 0, y = 0, wx = 0, wy = 0;
      unsigned int mask = 0;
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
  if (event.type == context_.fixesEvent + XFixesCursorNotify) cursorChanged_ = true;
  motion_->handle(event);
  source_.handle(event);
}

void X11CursorCompositor::poll(Clock::time_point now) {
  source_.poll(now);
  // Both are asked every round: a due look must not wait for the cursor's next change.
  const bool moved = motion_->take(now);
  if (!moved && !cursorChanged_) return;
  const std::optional<Position> position = query_();
  if (!position) return;
  const int x = position->x, y = position->y;
  const PixelRect region = source_.region();
  const bool nearNow = region.intersects(x - cursorReach, y - cursorReach, 2 * cursorReach, 2 * cursorReach);
  const bool nearBefore =
      region.intersects(cursorX_ - cursorReach, cursorY_ - cursorReach, 2 * cursorReach, 2 * cursorReach);
  pointerX_ = x;
  pointerY_ = y;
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

ChangedRows X11CursorCompositor::changedRows() const {
  ChangedRows rows = source_.changedRows();
  rows.add(drawnTop_, drawnEnd_, drawnLeft_, drawnRight_);
  if (cursorMoved_) {
    // Where it is about to be drawn: the hot spot lies within the cursor.
    const PixelRect region = source_.region();
    const int x = pointerX_ - region.x, y = pointerY_ - region.y;
    rows.add(std::max(0, y - cursorReach), std::max(0, y + cursorReach), std::max(0, x - cursorReach),
             std::max(0, x + cursorReach));
  }
  return rows;
}

bool X11CursorCompositor::grab(X11ShmFrame& frame, ChangedRows& rows) {
  rows.add(std::max(0, drawnTop_), std::min(frame.height(), drawnEnd_), drawnLeft_, drawnRight_);
  if (!source_.grab(frame, rows)) return false;
  drawnTop_ = drawnEnd_ = drawnLeft_ = drawnRight_ = 0;
  if (XFixesCursorImage* cursor = XFixesGetCursorImage(context_.display)) {
    const PixelRect region = source_.region();
    const int top = cursor->y - cursor->yhot - region.y;
    draw(*cursor, cursor->x - cursor->xhot - region.x, top, frame.data(), frame.width(), frame.height(),
         frame.stride());
    drawnTop_ = std::max(0, top);
    drawnEnd_ = std::min(frame.height(), top + static_cast<int>(cursor->height));
    const int left = cursor->x - cursor->xhot - region.x;
    drawnLeft_ = std::max(0, left);
    drawnRight_ = std::min(frame.width(), left + static_cast<int>(cursor->width));
    rows.add(drawnTop_, drawnEnd_, drawnLeft_, drawnRight_);
    cursorX_ = cursor->x;
    cursorY_ = cursor->y;
    XFree(cursor);
  }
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
      const auto argb = static_cast<std::uint32_t>(cursor.pixels[cy * cursor.width + cx]);
      const std::uint32_t alpha = argb >> 24;
      if (alpha == 0) continue;
      std::uint8_t* pixel = data + stride * y + static_cast<std::size_t>(x) * 4;
      const std::uint32_t keep = 255 - alpha;
      pixel[0] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (argb & 0xff) + pixel[0] * keep / 255));
      pixel[1] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, ((argb >> 8) & 0xff) + pixel[1] * keep / 255));
      pixel[2] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, ((argb >> 16) & 0xff) + pixel[2] * keep / 255));
    }
  }
}

}  // namespace tessline::platform::desktop
