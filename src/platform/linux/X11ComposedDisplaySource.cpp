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

// A failed query and a window without children both give an empty list, so callers simply find
// nothing to walk. The order matters to compose, which paints in it.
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

// The spans' rows and columns as rectangles of a picture `width` wide.
std::vector<XRectangle> rectanglesOf(const ChangedRows& rows, int width) {
  std::vector<XRectangle> rectangles;
  for (const auto& span : rows.spans()) {
    const int left = std::max(0, span.left), right = std::min(width, span.right);
    if (right <= left || span.end <= span.first) continue;
    rectangles.push_back(XRectangle{static_cast<short>(left), static_cast<short>(span.first),
                                    static_cast<unsigned short>(right - left),
                                    static_cast<unsigned short>(span.end - span.first)});
  }
  return rectangles;
}

}  // namespace

// Composite supplies the off-screen window contents and Render paints them together, so both are
// needed. Composite 0.1 is refused; 0.2 and 1.0 pass.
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
  dropWallpaper();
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

  // The top-levels come and go, move and restack with the root's substructure events; a desktop
  // publishes a new background pixmap as a root property.
  XWindowAttributes rootAttributes{};
  XGetWindowAttributes(display, context_.root, &rootAttributes);
  XSelectInput(display, context_.root, rootAttributes.your_event_mask | SubstructureNotifyMask | PropertyChangeMask);
  X11ErrorTrap trap(display);
  XCompositeRedirectSubwindows(display, context_.root, CompositeRedirectAutomatic);
  redirected_ = !trap.failed();
  if (!redirected_) return Error{"The X server cannot leave windows out of a picture."};
  followWallpaper();
  followScene();
  // A freshly redirected window's storage starts as a copy of the screen: where one of ours
  // covers it, that is ours. Every window is then asked to draw itself again.
  if (composing_) {
    for (Window window : stack_) askForRedrawing(window, 0);
  }
  trap.failed();
  return std::nullopt;
}

// Goes from a top-level (depth 0) down to depth 3, enough to reach a client inside a window
// manager's frame. Our own top-levels are skipped with all they contain, as they are not painted.
void X11ComposedDisplaySource::askForRedrawing(Window window, int depth) {
  Display* display = context_.display;
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes)) return;
  // An InputOnly window has no content and XClearArea on it is an error; an unviewable one hides
  // its whole subtree, so the walk ends here.
  if (attributes.c_class != InputOutput || attributes.map_state != IsViewable) return;
  if (depth == 0 && isOwn(window)) return;
  // Zero width and height mean the whole window, and True asks for Expose events, which make the
  // client draw again.
  XClearArea(display, window, 0, 0, 0, 0, True);
  if (depth < clientSearchDepth) {
    for (Window child : childrenOf(display, window)) askForRedrawing(child, depth + 1);
  }
}

void X11ComposedDisplaySource::handle(const XEvent& event) {
  if (event.type == context_.damageEvent + XDamageNotify) {
    const auto& notify = reinterpret_cast<const XDamageNotifyEvent&>(event);
    if (notify.damage == damage_) {
      // While composing, the screen's changes are not the picture's: ours drawing or moving
      // changes the screen only. The windows that are composed report their own drawing.
      if (composing_) {
        rootDamaged_ = true;
        return;
      }
    } else if (notify.damage == wallpaperDamage_) {
      wallpaperDamaged_ = true;
      noteDamage(notify.area.x, notify.area.y, notify.area.width, notify.area.height);
      return;
    } else {
      // A top-level's own drawing: it counts whatever covers it, and wants a picture at once;
      // the root's damage for it may come only with a later round. Until its damage is
      // subtracted, drawing where it already lies sends no more. The area is the window's own,
      // from the top left of its inside, which the geometry gives on the screen: no margin,
      // which would cost a block of the picture more wherever a window's edge meets one.
      // One destroyed with its window may still report what came before; it is not subtracted.
      if (!liveDamage_.count(notify.damage)) return;
      windowDamage_.insert(notify.damage);
      noteDamage(notify.geometry.x + notify.area.x, notify.geometry.y + notify.area.y, notify.area.width,
                 notify.area.height);
      return;
    }
  }
  followWindow(event);
  X11DisplaySource::handle(event);
}

void X11ComposedDisplaySource::followWindow(const XEvent& event) {
  const Window root = context_.root;
  switch (event.type) {
    case CreateNotify:
      // Made on top of its siblings, unmapped: nothing shows yet.
      if (event.xcreatewindow.parent == root &&
          std::find(stack_.begin(), stack_.end(), event.xcreatewindow.window) == stack_.end()) {
        stack_.push_back(event.xcreatewindow.window);
      }
      break;
    case MapNotify:
      if (event.xmap.event != root) break;
      // Whose a window is can change while it is unmapped (_NET_WM_PID set after the window
      // was made, a frame given its client): it is judged afresh when it is shown. Its storage
      // is new, drawn perhaps before its new damage watches it.
      forget(event.xmap.window);
      mapped_.insert(event.xmap.window);
      sceneStale_ = true;
      break;
    case UnmapNotify:
      if (event.xunmap.event != root) break;
      if (auto found = topLevels_.find(event.xunmap.window); found != topLevels_.end()) found->second.shown = false;
      sceneStale_ = true;
      break;
    case ConfigureNotify: {
      const XConfigureEvent& configure = event.xconfigure;
      if (configure.event != root || configure.window == root) break;
      auto found = topLevels_.find(configure.window);
      if (found != topLevels_.end()) {
        TopLevel& top = found->second;
        top.x = configure.x;
        top.y = configure.y;
        top.width = configure.width;
        top.height = configure.height;
        top.border = configure.border_width;
        // Where ours lies among the others changes nothing in a picture without it.
        if (top.own) {
          sceneStale_ = true;
          break;
        }
      }
      stackKnown_ = false;
      sceneStale_ = true;
      break;
    }
    case CirculateNotify:
      if (event.xcirculate.event != root) break;
      stackKnown_ = false;
      sceneStale_ = true;
      break;
    case ReparentNotify:
      if (event.xreparent.event != root) break;
      forget(event.xreparent.window);
      stackKnown_ = false;
      sceneStale_ = true;
      break;
    case DestroyNotify:
      if (event.xdestroywindow.event != root) break;
      forget(event.xdestroywindow.window);
      std::erase(stack_, event.xdestroywindow.window);
      sceneStale_ = true;
      break;
    case PropertyNotify:
      if (event.xproperty.window == root && event.xproperty.atom == rootPixmapAtom_) followWallpaper();
      break;
    default:
      break;
  }
}

// Empty when the property is missing or of another shape, which compares unequal to any process
// id.
std::optional<unsigned long> X11ComposedDisplaySource::processOf(Window window) const {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<unsigned long> pid;
  if (XGetWindowProperty(context_.display, window, pidAtom_, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) == Success &&
      data && type == XA_CARDINAL && format == 32 && count == 1) {
    // Xlib hands out format 32 items as unsigned long, even where that is 64 bits wide.
    pid = *reinterpret_cast<unsigned long*>(data);
  }
  if (data) XFree(data);
  return pid;
}

// Asks for zero items: only the type matters, and it stays None when the window lacks the
// property.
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

// The window's own process id decides first, then WM_STATE, which window managers put on client
// windows. Without either, the tree below is searched level by level, three levels deep. A branch
// ends at the first window with WM_STATE, so a client's inner windows are not looked at.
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
  Display* display = context_.display;
  TopLevel& top = topLevels_[window];
  // From here on its events keep this up to date; a window gone meanwhile stays unshown until
  // its DestroyNotify.
  XWindowAttributes attributes{};
  bool read = false;
  {
    X11ErrorTrap trap(display);
    read = XGetWindowAttributes(display, window, &attributes) && !trap.failed();
  }
  if (read) {
    top.shown = attributes.c_class == InputOutput && attributes.map_state == IsViewable;
    top.x = attributes.x;
    top.y = attributes.y;
    top.width = attributes.width;
    top.height = attributes.height;
    top.border = attributes.border_width;
    top.visual = attributes.visual;
    XRenderPictFormat* format = attributes.visual ? XRenderFindVisualFormat(display, attributes.visual) : nullptr;
    top.translucent = format && format->type == PictTypeDirect && format->direct.alphaMask;
  }
  top.own = isOwn(window);
  if (!top.own) {
    top.damage = XDamageCreate(display, window, XDamageReportDeltaRectangles);
    liveDamage_.insert(top.damage);
  }
  return top;
}

void X11ComposedDisplaySource::poll(Clock::time_point now) {
  Display* display = context_.display;
  for (const Damage damage : windowDamage_) XDamageSubtract(display, damage, None, None);
  windowDamage_.clear();
  if (wallpaperDamaged_) XDamageSubtract(display, wallpaperDamage_, None, None);
  wallpaperDamaged_ = false;
  if (rootDamaged_) XDamageSubtract(display, damage_, None, None);
  rootDamaged_ = false;
  X11DisplaySource::poll(now);
  followScene();
}

void X11ComposedDisplaySource::forget(Window window) {
  auto found = topLevels_.find(window);
  if (found == topLevels_.end()) return;
  windowDamage_.erase(found->second.damage);
  liveDamage_.erase(found->second.damage);
  // The window is gone, and its damage and picture with it; freeing them may fail harmlessly.
  X11ErrorTrap trap(context_.display);
  if (found->second.damage != None) XDamageDestroy(context_.display, found->second.damage);
  if (found->second.picture != None) XRenderFreePicture(context_.display, found->second.picture);
  trap.failed();
  topLevels_.erase(found);
}

void X11ComposedDisplaySource::followWallpaper() {
  Display* display = context_.display;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Pixmap published = None;
  if (XGetWindowProperty(display, context_.root, rootPixmapAtom_, 0, 1, False, XA_PIXMAP, &type, &format, &count,
                         &after, &data) == Success &&
      data && type == XA_PIXMAP && count == 1) {
    published = *reinterpret_cast<Pixmap*>(data);
  }
  if (data) XFree(data);
  if (published == wallpaper_ && (published == None || wallpaperPicture_ != None)) return;
  dropWallpaper();
  wallpaperReplaced_ = true;
  sceneStale_ = true;
  wallpaper_ = published;
  XRenderPictFormat* rootFormat = XRenderFindVisualFormat(display, visual_);
  if (published == None || !rootFormat) return;
  // Another client's pixmap, which may be gone already: then there is none.
  X11ErrorTrap trap(display);
  wallpaperPicture_ = XRenderCreatePicture(display, published, rootFormat, 0, nullptr);
  wallpaperDamage_ = XDamageCreate(display, published, XDamageReportDeltaRectangles);
  if (trap.failed()) dropWallpaper();
}

void X11ComposedDisplaySource::dropWallpaper() {
  X11ErrorTrap trap(context_.display);
  if (wallpaperDamage_ != None) XDamageDestroy(context_.display, wallpaperDamage_);
  if (wallpaperPicture_ != None) XRenderFreePicture(context_.display, wallpaperPicture_);
  trap.failed();
  wallpaperDamage_ = None;
  wallpaperPicture_ = None;
  wallpaperDamaged_ = false;
}

bool X11ComposedDisplaySource::prepareCanvas(bool& fresh) {
  fresh = false;
  if (canvasPicture_ != None && canvasWidth_ == region_.width && canvasHeight_ == region_.height) return true;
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
  fresh = true;
  return true;
}

void X11ComposedDisplaySource::compose(const ChangedRows* band) {
  Display* display = context_.display;
  // The painted area, in canvas coordinates: the band's bounds, the canvas clipped to its
  // rectangles so that nothing outside them is touched.
  int left = 0, top = 0, right = region_.width, bottom = region_.height;
  if (band) {
    const std::vector<XRectangle> rectangles = rectanglesOf(*band, region_.width);
    if (rectangles.empty()) return;
    left = right;
    top = bottom;
    right = bottom = 0;
    for (const XRectangle& r : rectangles) {
      left = std::min<int>(left, r.x);
      top = std::min<int>(top, r.y);
      right = std::max(right, r.x + r.width);
      bottom = std::max(bottom, r.y + r.height);
    }
    XRenderSetPictureClipRectangles(display, canvasPicture_, 0, 0, rectangles.data(),
                                    static_cast<int>(rectangles.size()));
  }
  const auto paints = [&](int x, int y, int width, int height) {
    if (x >= right || y >= bottom || x + width <= left || y + height <= top) return false;
    if (!band) return true;
    for (const auto& span : band->spans()) {
      if (y < span.end && span.first < y + height && x < span.right && span.left < x + width) return true;
    }
    return false;
  };

  // The root's own background: the desktop's wallpaper pixmap where one is published.
  const XRenderColor black{0, 0, 0, 0xffff};
  XRenderFillRectangle(display, PictOpSrc, canvasPicture_, &black, left, top, right - left, bottom - top);
  if (wallpaperPicture_ != None) {
    XRenderComposite(display, PictOpSrc, wallpaperPicture_, None, canvasPicture_, region_.x + left, region_.y + top, 0,
                     0, left, top, right - left, bottom - top);
  }
  for (const Layer& layer : layers_) {
    const int x = layer.place.x - region_.x, y = layer.place.y - region_.y;
    if (!paints(x, y, layer.place.width, layer.place.height)) continue;
    auto found = topLevels_.find(layer.window);
    if (found == topLevels_.end()) continue;
    TopLevel& window = found->second;
    if (window.picture == None) {
      XRenderPictFormat* format = window.visual ? XRenderFindVisualFormat(display, window.visual) : nullptr;
      if (!format) continue;
      XRenderPictureAttributes attributes{};
      attributes.subwindow_mode = IncludeInferiors;
      window.picture = XRenderCreatePicture(display, layer.window, format, CPSubwindowMode, &attributes);
    }
    // Only its part in the painted area; windows with an alpha channel are blended over what
    // lies beneath, the others replace it.
    const int fromX = std::max(x, left), fromY = std::max(y, top);
    const int toX = std::min(x + layer.place.width, right), toY = std::min(y + layer.place.height, bottom);
    XRenderComposite(display, window.translucent ? PictOpOver : PictOpSrc, window.picture, None, canvasPicture_,
                     fromX - x, fromY - y, 0, 0, fromX, fromY, toX - fromX, toY - fromY);
  }
  if (band) {
    XRenderPictureAttributes unclipped{};
    unclipped.clip_mask = None;
    XRenderChangePicture(display, canvasPicture_, CPClipMask, &unclipped);
  }
}

void X11ComposedDisplaySource::followScene() {
  if (!sceneStale_ && sceneRegion_ == region_) return;
  if (!stackKnown_) {
    stack_ = childrenOf(context_.display, context_.root);
    // Windows gone since the last look.
    const std::set<Window> present(stack_.begin(), stack_.end());
    for (auto it = topLevels_.begin(); it != topLevels_.end();) {
      const Window window = it->first;
      ++it;
      if (!present.count(window)) forget(window);
    }
    stackKnown_ = true;
  }
  bool ours = false;
  std::vector<Layer> layers;
  for (Window window : stack_) {
    const TopLevel& top = topLevel(window);
    if (!top.shown) continue;
    if (top.own) {
      ours = ours || region_.intersects(top.x, top.y, top.width + 2 * top.border, top.height + 2 * top.border);
      continue;
    }
    // The inside only: a border is not part of a window's picture.
    const PixelRect inside{top.x + top.border, top.y + top.border, top.width, top.height};
    if (region_.intersects(inside.x, inside.y, inside.width, inside.height)) layers.push_back({window, inside});
  }
  bool otherMapped = false;
  for (Window window : mapped_) {
    auto found = topLevels_.find(window);
    otherMapped = otherMapped || (found != topLevels_.end() && !found->second.own && found->second.shown);
  }
  const bool changed = ours != composing_ || (ours && (layers != layers_ || otherMapped || wallpaperReplaced_ ||
                                                       !(sceneRegion_ == region_)));
  layers_ = std::move(layers);
  composing_ = ours;
  mapped_.clear();
  wallpaperReplaced_ = false;
  sceneStale_ = false;
  sceneRegion_ = region_;
  if (changed) markDirty();
}

bool X11ComposedDisplaySource::grab(X11ShmFrame& frame, ChangedRows& rows) {
  followScene();
  // From one kind of picture to the other, every row is read afresh (markDirty asked for that
  // already, unless the switch came with this very call).
  if (composing_ != composedLast_) rows.addEvery();
  composedLast_ = composing_;
  if (!composing_) return X11DisplaySource::grab(frame, rows);
  bool fresh = false;
  if (!prepareCanvas(fresh)) return false;
  if (fresh) rows.addEvery();
  // The canvas outside the rows keeps the last picture, which still holds there: read in bands
  // or whole, it is right.
  X11ErrorTrap trap(context_.display);  // a window may go away in the middle: it is then left out
  compose(rows.isEvery() ? nullptr : &rows);
  return frame.readChanged(canvas_, 0, 0, rows);
}

}  // namespace tessline::platform::desktop
