#include "platform/linux/X11ComposedDisplaySource.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xcomposite.h>

#include <algorithm>
#include <set>

#include "platform/linux/X11ErrorTrap.h"
#include "platform/linux/X11ShmFrame.h"

namespace tessline::platform::desktop {

namespace {

// How deep below a frame its client window is looked for (frame, decoration parent, client).
constexpr int clientSearchDepth = 3;

std::vector<Window> childrenOf(Display* display, Window window) {
  Window root = None, parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  std::vector<Window> result;
  if (XQueryTree(display, window, &root, &parent, &children, &count) && children) {
    result.assign(children, children + count);  // bottom to top
  }
  if (children) XFree(children);
  return result;
}

}  // namespace

bool X11ComposedDisplaySource::available(Display* display) {
  int eventBase = 0, errorBase = 0, major = 0, minor = 2;
  if (!XCompositeQueryExtension(display, &eventBase, &errorBase) ||
      !XCompositeQueryVersion(display, &major, &minor) || (major == 0 && minor < 2)) {
    return false;
  }
  return XRenderQueryExtension(display, &eventBase, &errorBase);
}

X11ComposedDisplaySource::~X11ComposedDisplaySource() {
  Display* display = context_.display;
  X11ErrorTrap trap(display);  // windows that went away meanwhile
  for (auto& [window, top] : topLevels_) {
    if (top.damage != None) XDamageDestroy(display, top.damage);
    if (top.picture != None) XRenderFreePicture(display, top.picture);
  }
  if (canvasPicture_ != None) XRenderFreePicture(display, canvasPicture_);
  if (canvas_ != None) XFreePixmap(display, canvas_);
  if (redirected_) XCompositeUnredirectSubwindows(display, context_.root, CompositeRedirectAutomatic);
  trap.failed();
}

std::optional<Error> X11ComposedDisplaySource::setUp() {
  if (auto error = X11DisplaySource::setUp()) return error;
  Display* display = context_.display;
  if (!available(display)) return Error{"The X server cannot leave windows out of a picture."};
  pidAtom_ = XInternAtom(display, "_NET_WM_PID", False);
  wmStateAtom_ = XInternAtom(display, "WM_STATE", False);
  rootPixmapAtom_ = XInternAtom(display, "_XROOTPMAP_ID", False);

  XWindowAttributes rootAttributes{};
  XGetWindowAttributes(display, context_.root, &rootAttributes);
  XSelectInput(display, context_.root, rootAttributes.your_event_mask | SubstructureNotifyMask);
  X11ErrorTrap trap(display);
  XCompositeRedirectSubwindows(display, context_.root, CompositeRedirectAutomatic);
  redirected_ = !trap.failed();
  if (!redirected_) return Error{"The X server cannot leave windows out of a picture."};
  // A freshly redirected window's storage starts as a copy of the screen: where one of ours
  // covers it, that is ours. Every window is then asked to draw itself again.
  const std::vector<Window> stack = childrenOf(display, context_.root);
  if (oursShown(stack)) {
    for (Window window : stack) askForRedrawing(window, 0);
  }
  trap.failed();
  return std::nullopt;
}

void X11ComposedDisplaySource::askForRedrawing(Window window, int depth) {
  Display* display = context_.display;
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes)) return;
  if (attributes.c_class != InputOutput || attributes.map_state != IsViewable) return;
  if (depth == 0 && isOwn(window)) return;
  XClearArea(display, window, 0, 0, 0, 0, True);
  if (depth < clientSearchDepth) {
    for (Window child : childrenOf(display, window)) askForRedrawing(child, depth + 1);
  }
}

void X11ComposedDisplaySource::handle(const XEvent& event) {
  if (event.type == context_.damageEvent + XDamageNotify) {
    const auto& notify = reinterpret_cast<const XDamageNotifyEvent&>(event);
    if (notify.damage != damage_) {
      // A top-level's own drawing: it counts whatever covers it, and wants a picture at once;
      // the root's damage for it may come only with a later round. Until its damage is
      // subtracted, drawing where it already lies sends no more. The area is the window's own,
      // from the top left of its inside, which the geometry gives on the screen: no margin,
      // which would cost a block of the picture more wherever a window's edge meets one.
      windowDamage_.insert(notify.damage);
      noteDamage(notify.geometry.x + notify.area.x, notify.geometry.y + notify.area.y, notify.area.width,
                 notify.area.height);
      return;
    }
  }
  switch (event.type) {
    case MapNotify:
      if (event.xmap.event == context_.root) {
        // Whose a window is can change while it is unmapped (_NET_WM_PID set after the window
        // was made, a frame given its client): it is judged afresh when it is shown.
        forget(event.xmap.window);
        dirty_ = true;
        stackKnown_ = false;
      }
      break;
    case CreateNotify:
      if (event.xcreatewindow.parent == context_.root) stackKnown_ = false;
      break;
    case UnmapNotify:
    case ConfigureNotify:
    case ReparentNotify:
    case CirculateNotify:
      // A top-level changed; for the root itself, the monitors may have (the region is read below).
      if (event.xany.window == context_.root) {
        dirty_ = true;
        stackKnown_ = false;
      }
      break;
    case DestroyNotify:
      if (event.xdestroywindow.event == context_.root) {
        forget(event.xdestroywindow.window);
        dirty_ = true;
        stackKnown_ = false;
      }
      break;
    default:
      break;
  }
  X11DisplaySource::handle(event);
}

std::optional<unsigned long> X11ComposedDisplaySource::processOf(Window window) const {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<unsigned long> pid;
  if (XGetWindowProperty(context_.display, window, pidAtom_, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) == Success &&
      data && type == XA_CARDINAL && format == 32 && count == 1) {
    pid = *reinterpret_cast<unsigned long*>(data);
  }
  if (data) XFree(data);
  return pid;
}

bool X11ComposedDisplaySource::hasWmState(Window window) const {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool found = XGetWindowProperty(context_.display, window, wmStateAtom_, 0, 0, False, AnyPropertyType, &type,
                                        &format, &count, &after, &data) == Success &&
                     type != None;
  if (data) XFree(data);
  return found;
}

bool X11ComposedDisplaySource::isOwn(Window window) const {
  if (processOf(window) == ownProcess_) return true;
  if (hasWmState(window)) return false;  // a client of its own, not ours
  // A window manager's frame: ours when the client it holds is.
  std::vector<Window> level{window};
  for (int depth = 0; depth < clientSearchDepth && !level.empty(); ++depth) {
    std::vector<Window> next;
    for (Window parent : level) {
      for (Window child : childrenOf(context_.display, parent)) {
        if (hasWmState(child)) {
          if (processOf(child) == ownProcess_) return true;
        } else {
          next.push_back(child);
        }
      }
    }
    level = std::move(next);
  }
  return false;
}

X11ComposedDisplaySource::TopLevel& X11ComposedDisplaySource::topLevel(Window window) {
  auto found = topLevels_.find(window);
  if (found != topLevels_.end()) return found->second;
  TopLevel& top = topLevels_[window];
  top.own = isOwn(window);
  if (!top.own) top.damage = XDamageCreate(context_.display, window, XDamageReportDeltaRectangles);
  return top;
}

void X11ComposedDisplaySource::poll(Clock::time_point now) {
  for (const Damage damage : windowDamage_) XDamageSubtract(context_.display, damage, None, None);
  windowDamage_.clear();
  X11DisplaySource::poll(now);
}

void X11ComposedDisplaySource::forget(Window window) {
  auto found = topLevels_.find(window);
  if (found == topLevels_.end()) return;
  if (found->second.damage != None) windowDamage_.erase(found->second.damage);
  // The window is gone, and its damage and picture with it; freeing them may fail harmlessly.
  X11ErrorTrap trap(context_.display);
  if (found->second.damage != None) XDamageDestroy(context_.display, found->second.damage);
  if (found->second.picture != None) XRenderFreePicture(context_.display, found->second.picture);
  trap.failed();
  topLevels_.erase(found);
}

bool X11ComposedDisplaySource::prepareCanvas() {
  if (canvas_ != None && canvasWidth_ == region_.width && canvasHeight_ == region_.height) return true;
  Display* display = context_.display;
  if (canvasPicture_ != None) XRenderFreePicture(display, canvasPicture_);
  if (canvas_ != None) XFreePixmap(display, canvas_);
  canvasPicture_ = None;
  canvas_ = XCreatePixmap(display, context_.root, region_.width, region_.height, depth_);
  XRenderPictFormat* format = XRenderFindVisualFormat(display, visual_);
  if (!format) return false;
  canvasPicture_ = XRenderCreatePicture(display, canvas_, format, 0, nullptr);
  canvasWidth_ = region_.width;
  canvasHeight_ = region_.height;
  return true;
}

bool X11ComposedDisplaySource::compose(const std::vector<Window>& stack) {
  Display* display = context_.display;
  if (!prepareCanvas()) return false;
  X11ErrorTrap trap(display);  // a window may go away in the middle: it is then left out

  // The root's own background: the desktop's wallpaper pixmap where one is published.
  const XRenderColor black{0, 0, 0, 0xffff};
  XRenderFillRectangle(display, PictOpSrc, canvasPicture_, &black, 0, 0, region_.width, region_.height);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, context_.root, rootPixmapAtom_, 0, 1, False, XA_PIXMAP, &type, &format, &count,
                         &after, &data) == Success &&
      data && type == XA_PIXMAP && count == 1) {
    const Pixmap wallpaper = *reinterpret_cast<Pixmap*>(data);
    if (XRenderPictFormat* rootFormat = XRenderFindVisualFormat(display, visual_)) {
      const Picture picture = XRenderCreatePicture(display, wallpaper, rootFormat, 0, nullptr);
      XRenderComposite(display, PictOpSrc, picture, None, canvasPicture_, region_.x, region_.y, 0, 0, 0, 0,
                       region_.width, region_.height);
      XRenderFreePicture(display, picture);
    }
  }
  if (data) XFree(data);

  for (Window window : stack) {
    TopLevel& top = topLevel(window);
    if (top.own) continue;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes)) continue;
    if (attributes.c_class != InputOutput || attributes.map_state != IsViewable) continue;
    const int x = attributes.x + attributes.border_width, y = attributes.y + attributes.border_width;
    if (!region_.intersects(x, y, attributes.width, attributes.height)) continue;
    if (top.picture == None || top.visual != attributes.visual) {
      if (top.picture != None) XRenderFreePicture(display, top.picture);
      top.picture = None;
      XRenderPictFormat* windowFormat = XRenderFindVisualFormat(display, attributes.visual);
      if (!windowFormat) continue;
      XRenderPictureAttributes pictureAttributes{};
      pictureAttributes.subwindow_mode = IncludeInferiors;
      top.picture = XRenderCreatePicture(display, window, windowFormat, CPSubwindowMode, &pictureAttributes);
      top.visual = attributes.visual;
    }
    // Windows with an alpha channel are blended over what lies beneath; the others replace it.
    XRenderPictFormat* windowFormat = XRenderFindVisualFormat(display, attributes.visual);
    const bool translucent = windowFormat && windowFormat->type == PictTypeDirect && windowFormat->direct.alphaMask;
    XRenderComposite(display, translucent ? PictOpOver : PictOpSrc, top.picture, None, canvasPicture_, 0, 0, 0, 0,
                     x - region_.x, y - region_.y, attributes.width, attributes.height);
  }
  trap.failed();
  return true;
}

bool X11ComposedDisplaySource::oursShown(const std::vector<Window>& stack) {
  for (Window window : stack) {
    if (!topLevel(window).own) continue;
    XWindowAttributes attributes{};
    X11ErrorTrap trap(context_.display);
    if (!XGetWindowAttributes(context_.display, window, &attributes) || trap.failed()) continue;
    if (attributes.map_state == IsViewable &&
        region_.intersects(attributes.x, attributes.y, attributes.width + 2 * attributes.border_width,
                           attributes.height + 2 * attributes.border_width)) {
      return true;
    }
  }
  return false;
}

void X11ComposedDisplaySource::followStack() {
  if (stackKnown_ && stackRegion_ == region_) return;
  if (!stackKnown_) {
    stack_ = childrenOf(context_.display, context_.root);
    // Windows gone since the last look.
    const std::set<Window> present(stack_.begin(), stack_.end());
    for (auto it = topLevels_.begin(); it != topLevels_.end();) {
      const Window window = it->first;
      ++it;
      if (!present.count(window)) forget(window);
    }
  }
  oursShown_ = oursShown(stack_);
  stackRegion_ = region_;
  stackKnown_ = true;
}

bool X11ComposedDisplaySource::grab(X11ShmFrame& frame, ChangedRows& rows) {
  followStack();
  const bool composing = oursShown_;
  if (composing || composedLast_) rows.addEvery();
  composedLast_ = composing;
  if (!composing) return X11DisplaySource::grab(frame, rows);
  if (!compose(stack_)) return false;
  return frame.read(canvas_, 0, 0);
}

}  // namespace tessline::platform::desktop
