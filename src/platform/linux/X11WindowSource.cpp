#include "platform/linux/X11WindowSource.h"

#include <X11/extensions/Xcomposite.h>

#include <cstdint>
#include <cstring>

#include "platform/linux/X11ErrorTrap.h"
#include "platform/linux/X11ShmFrame.h"

namespace tessline::platform::desktop {

X11WindowSource::X11WindowSource(X11CaptureContext& context, Window window) : context_(context), window_(window) {}

// Each resource is checked on its own, because `setUp` can return with an error after having made
// only some of them.
X11WindowSource::~X11WindowSource() {
  Display* display = context_.display;
  if (damage_ != None) XDamageDestroy(display, damage_);
  if (pixmap_ != None) XFreePixmap(display, pixmap_);
  if (redirected_) XCompositeUnredirectWindow(display, window_, CompositeRedirectAutomatic);
}

std::optional<Error> X11WindowSource::setUp() {
  Display* display = context_.display;
  int eventBase = 0, errorBase = 0, major = 0, minor = 2;
  if (!XCompositeQueryExtension(display, &eventBase, &errorBase) ||
      !XCompositeQueryVersion(display, &major, &minor) || (major == 0 && minor < 2)) {
    return Error{"The X server has no Composite extension."};
  }
  XWindowAttributes attributes{};
  {
    X11ErrorTrap trap(display);
    if (!XGetWindowAttributes(display, window_, &attributes) || trap.failed()) {
      return Error{"The window is no longer available."};
    }
  }
  if (attributes.map_state != IsViewable) return Error{"The window is not on screen."};
  visual_ = attributes.visual;
  depth_ = attributes.depth;
  border_ = attributes.border_width;
  X11ErrorTrap trap(display);
  XSelectInput(display, window_, StructureNotifyMask);
  // Automatic redirection keeps the window on screen as before while its content also lives
  // in a pixmap of its own, which covering windows never touch.
  XCompositeRedirectWindow(display, window_, CompositeRedirectAutomatic);
  redirected_ = true;
  Window child = None;
  int x = 0, y = 0;
  XTranslateCoordinates(display, window_, context_.root, 0, 0, &x, &y, &child);
  region_ = {x, y, attributes.width, attributes.height};
  nameWindowPixmap();
  if (trap.failed() || pixmap_ == None) return Error{"The window cannot be captured."};
  // Each event names the area it adds; while the damage is not subtracted, drawing where it
  // already lies sends nothing.
  damage_ = XDamageCreate(display, window_, XDamageReportDeltaRectangles);
  XClearArea(display, window_, 0, 0, 0, 0, True);  // the expose that asks for a drawing
  repaintDeadline_ = Clock::now() + repaintWait;
  return std::nullopt;
}

void X11WindowSource::nameWindowPixmap() {
  if (pixmap_ != None) XFreePixmap(context_.display, pixmap_);
  // Cleared first, so that a failed naming leaves None and `grab` refuses instead of using a freed
  // pixmap.
  pixmap_ = None;
  X11ErrorTrap trap(context_.display);
  const Pixmap pixmap = XCompositeNameWindowPixmap(context_.display, window_);
  if (!trap.failed()) pixmap_ = pixmap;
}

void X11WindowSource::handle(const XEvent& event) {
  if (event.type == context_.damageEvent + XDamageNotify) {
    const auto& notify = reinterpret_cast<const XDamageNotifyEvent&>(event);
    if (notify.damage != damage_) return;
    damaged_ = true;
    // Drawing on the border alone lies outside the picture.
    const PixelRect picture{0, 0, region_.width, region_.height};
    if (picture.addOverlap(changed_, notify.area.x, notify.area.y, notify.area.width, notify.area.height)) {
      dirty_ = true;
    }
    return;
  }
  if (event.xany.window != window_) return;
  switch (event.type) {
    case DestroyNotify:
      context_.end("The window was closed.");
      break;
    case UnmapNotify:
      mapped_ = false;
      break;
    case MapNotify:
      mapped_ = true;
      nameWindowPixmap();
      markDirty();
      break;
    case ConfigureNotify: {
      const XConfigureEvent& c = event.xconfigure;
      Window child = None;
      int x = c.x, y = c.y;
      XTranslateCoordinates(context_.display, window_, context_.root, 0, 0, &x, &y, &child);
      const bool resized = c.width != region_.width || c.height != region_.height || c.border_width != border_;
      region_ = {x, y, c.width, c.height};
      border_ = c.border_width;
      if (resized) {
        // A resized window has new storage: name it again, and read all of it.
        nameWindowPixmap();
        markDirty();
      } else {
        moved_ = true;
      }
      break;
    }
    default:
      break;
  }
}

void X11WindowSource::poll(Clock::time_point now) {
  // Its areas came with the events: emptying it needs no reply.
  if (damaged_) XDamageSubtract(context_.display, damage_, None, None);
  damaged_ = false;
  if (awaitingRepaint_ && dirty_) {
    // The first drawing may be the background that the expose cleared to; the application's
    // own drawing follows within moments.
    awaitingRepaint_ = false;
    notBefore_ = now + repaintSettle;
  } else if (awaitingRepaint_ && now >= repaintDeadline_) {
    awaitingRepaint_ = false;
    dirty_ = true;
  } else if (!awaitingRepaint_ && notBefore_ && now >= *notBefore_) {
    notBefore_.reset();
  }
}

std::optional<X11CaptureSource::Clock::time_point> X11WindowSource::wakeAt(Clock::time_point) const {
  // A window that draws nothing sends no damage event, so the deadline needs a wake-up of its own.
  if (awaitingRepaint_) return repaintDeadline_;
  return std::nullopt;
}

bool X11WindowSource::grab(X11ShmFrame& frame, ChangedRows& rows) {
  if (!mapped_ || pixmap_ == None) return false;
  // Every row, and the kept frame is not the last picture: nothing to compare with.
  const bool compare = moved_ && !rows.isEvery();
  moved_ = false;
  if (compare && readDifferences(frame, rows)) return true;
  return frame.readChanged(pixmap_, border_, border_, rows);
}

bool X11WindowSource::readDifferences(X11ShmFrame& frame, ChangedRows& rows) {
  if (!scratch_) scratch_ = std::make_unique<X11ShmFrame>(context_.display, visual_, depth_);
  if ((scratch_->width() != frame.width() || scratch_->height() != frame.height()) &&
      !scratch_->resize(frame.width(), frame.height())) {
    return false;
  }
  if (!scratch_->read(pixmap_, border_, border_)) return false;
  ChangedRows differing;
  const auto width = static_cast<std::size_t>(frame.width());
  for (int row = 0; row < frame.height(); ++row) {
    auto* kept = reinterpret_cast<std::uint32_t*>(frame.data() + frame.stride() * row);
    const auto* read = reinterpret_cast<const std::uint32_t*>(scratch_->data() + scratch_->stride() * row);
    if (std::memcmp(kept, read, width * 4) == 0) continue;
    std::size_t left = 0, right = width;
    while (kept[left] == read[left]) ++left;
    while (kept[right - 1] == read[right - 1]) --right;
    std::memcpy(kept + left, read + left, (right - left) * 4);
    differing.add(row, row + 1, static_cast<int>(left), static_cast<int>(right));
  }
  rows = differing;
  return true;
}

}  // namespace tessline::platform::desktop
