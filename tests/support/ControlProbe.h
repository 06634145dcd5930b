#pragma once

// What a remote-control test sees on the shared X display: a connection of the test's own with
// windows that stand in for the applications the viewer controls. Header-only.
//
// - `coverScreen()` maps one window over the whole screen, focused, that records every pointer
//   button and motion event and types what key presses say (Xutf8LookupString through an input
//   context, as a UTF-8 application reads keys). It can carry a red square that follows a
//   left-button drag started on it, so that a picture shows where a drag took it.
// - `addApplicationWindow()` maps a top-level window that names its owner as toolkits do
//   (_NET_WM_PID, WM_CLASS, _NET_WM_ICON).
//
// Events are handled only while `pumpUntil` or `pumpFor` runs; keep pumping while input may
// arrive, since a typed character is looked up in the keyboard mapping of the moment it is read.
// One thread. Destroy it before its X server goes (Xlib exits the program when a connection dies).
//
// GoogleTest, Qt and anything else that Xlib's macros (None, Bool, Status, …) break come before it.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessline::testing {

class ControlProbe {
 public:
  using Clock = std::chrono::steady_clock;

  struct PointerEvent {
    int type = 0;  // ButtonPress, ButtonRelease, MotionNotify
    unsigned button = 0;
    int x = 0, y = 0;    // root pixels
    unsigned state = 0;  // buttons and modifiers held before the event
  };

  struct Square {
    int x = 0, y = 0, side = 0;
  };

  static constexpr unsigned long kBackground = 0x808080;  // grey: the square is the only colour
  static constexpr unsigned long kSquareColour = 0xE02020;

  explicit ControlProbe(const std::string& displayName) {
    std::setlocale(LC_ALL, "C.UTF-8");
    display_ = XOpenDisplay(displayName.c_str());
  }

  ~ControlProbe() {
    if (!display_) return;
    if (inputContext_) XDestroyIC(inputContext_);
    if (inputMethod_) XCloseIM(inputMethod_);
    for (Window window : windows_) XDestroyWindow(display_, window);
    if (gc_) XFreeGC(display_, gc_);
    XCloseDisplay(display_);
  }

  ControlProbe(const ControlProbe&) = delete;
  ControlProbe& operator=(const ControlProbe&) = delete;

  bool opened() const { return display_ != nullptr; }
  Display* display() const { return display_; }
  int screenWidth() const { return DisplayWidth(display_, DefaultScreen(display_)); }
  int screenHeight() const { return DisplayHeight(display_, DefaultScreen(display_)); }

  // The recording window over the whole screen, raised and focused; false when it did not map
  // or key presses cannot be read as UTF-8.
  bool coverScreen(std::optional<Square> square = std::nullopt) {
    square_ = square;
    const int screen = DefaultScreen(display_);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = kBackground;
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                            KeyReleaseMask | ExposureMask | StructureNotifyMask;
    cover_ = XCreateWindow(display_, RootWindow(display_, screen), 0, 0, screenWidth(), screenHeight(), 0,
                           CopyFromParent, InputOutput, CopyFromParent,
                           CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    windows_.push_back(cover_);
    gc_ = XCreateGC(display_, cover_, 0, nullptr);
    XMapRaised(display_, cover_);
    if (!pumpUntil([&] { return coverMapped_; }, std::chrono::seconds(5))) return false;
    XSetInputFocus(display_, cover_, RevertToParent, CurrentTime);
    XSetLocaleModifiers("@im=none");
    inputMethod_ = XOpenIM(display_, nullptr, nullptr, nullptr);
    if (inputMethod_)
      inputContext_ = XCreateIC(inputMethod_, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow,
                                cover_, XNFocusWindow, cover_, nullptr);
    drawSquare();
    XSync(display_, False);
    return inputContext_ != nullptr;
  }

  // A mapped, raised top-level window owned by process `pid` of class `windowClass`, with the
  // _NET_WM_ICON items `icon` (none when empty).
  Window addApplicationWindow(long pid, const std::string& windowClass, const std::vector<unsigned long>& icon,
                              int x, int y) {
    const Window window = XCreateSimpleWindow(display_, DefaultRootWindow(display_), x, y, 320, 200, 0, 0, 0xffffff);
    windows_.push_back(window);
    std::string instance = "probe";
    XClassHint hint{instance.data(), const_cast<char*>(windowClass.c_str())};
    XSetClassHint(display_, window, &hint);
    XChangeProperty(display_, window, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    if (!icon.empty())
      XChangeProperty(display_, window, atom("_NET_WM_ICON"), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(icon.data()), static_cast<int>(icon.size()));
    XMapRaised(display_, window);
    XSync(display_, False);
    return window;
  }

  // One square _NET_WM_ICON image of one ARGB colour.
  static std::vector<unsigned long> iconImage(unsigned long side, unsigned long argb) {
    std::vector<unsigned long> items = {side, side};
    items.insert(items.end(), side * side, argb);
    return items;
  }

  // The viewable top-level windows, bottom to top (no window manager reparents them).
  std::vector<Window> stacking() const {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> windows;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) && children) {
      for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display_, children[i], &attributes) && attributes.map_state == IsViewable)
          windows.push_back(children[i]);
      }
      XFree(children);
    }
    return windows;
  }

  Window clipboardOwner() const { return XGetSelectionOwner(display_, atom("CLIPBOARD")); }

  std::vector<KeySym> keyboardMapping() const {
    int minCode = 0, maxCode = 0, perCode = 0;
    XDisplayKeycodes(display_, &minCode, &maxCode);
    KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
    if (!map) return {};
    std::vector<KeySym> result(map, map + (maxCode - minCode + 1) * perCode);
    XFree(map);
    return result;
  }

  // Handles events until `done` holds (true) or `limit` passes (false).
  bool pumpUntil(const std::function<bool()>& done, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      pump();
      if (done()) return true;
      if (Clock::now() >= deadline) return false;
      pollfd waiting{ConnectionNumber(display_), POLLIN, 0};
      poll(&waiting, 1, 5);
    }
  }

  void pumpFor(Clock::duration duration) {
    pumpUntil([] { return false; }, duration);
  }

  const std::vector<PointerEvent>& pointerEvents() const { return pointer_; }
  std::vector<PointerEvent> pointerEvents(int type) const {
    std::vector<PointerEvent> found;
    std::copy_if(pointer_.begin(), pointer_.end(), std::back_inserter(found),
                 [&](const PointerEvent& e) { return e.type == type; });
    return found;
  }
  const std::string& typed() const { return typed_; }
  std::optional<Square> square() const { return square_; }

 private:
  Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

  void pump() {
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      handle(event);
    }
  }

  void handle(XEvent& event) {
    if (XFilterEvent(&event, 0)) return;
    switch (event.type) {
      case MapNotify:
        if (event.xmap.window == cover_) coverMapped_ = true;
        break;
      case MappingNotify:
        XRefreshKeyboardMapping(&event.xmapping);
        break;
      case Expose:
        if (event.xexpose.count == 0) drawSquare();
        break;
      case ButtonPress:
      case ButtonRelease:
        pointer_.push_back({event.type, event.xbutton.button, event.xbutton.x_root, event.xbutton.y_root,
                            event.xbutton.state});
        followDrag(event.type, event.xbutton.button, event.xbutton.x_root, event.xbutton.y_root);
        break;
      case MotionNotify:
        pointer_.push_back({event.type, 0, event.xmotion.x_root, event.xmotion.y_root, event.xmotion.state});
        if (event.xmotion.state & Button1Mask) followDrag(MotionNotify, 0, event.xmotion.x_root, event.xmotion.y_root);
        break;
      case KeyPress: {
        if (!inputContext_) break;
        char buffer[64] = {};
        KeySym keysym = 0;
        Status status = 0;
        const int length = Xutf8LookupString(inputContext_, &event.xkey, buffer, sizeof buffer - 1, &keysym, &status);
        if (length > 0 && (status == XLookupChars || status == XLookupBoth))
          typed_.append(buffer, static_cast<std::size_t>(length));
        break;
      }
      default:
        break;
    }
  }

  // The square moves with the pointer while a left-button drag that began on it goes on.
  void followDrag(int type, unsigned button, int x, int y) {
    if (!square_) return;
    if (type == ButtonPress && button == Button1) {
      const bool on = x >= square_->x && x < square_->x + square_->side && y >= square_->y &&
                      y < square_->y + square_->side;
      if (on) grab_ = std::pair(x - square_->x, y - square_->y);
    } else if (type == ButtonRelease && button == Button1) {
      grab_.reset();
    } else if (type == MotionNotify && grab_) {
      XClearArea(display_, cover_, square_->x, square_->y, square_->side, square_->side, False);
      square_->x = x - grab_->first;
      square_->y = y - grab_->second;
      drawSquare();
    }
  }

  void drawSquare() {
    if (!square_ || !gc_) return;
    XSetForeground(display_, gc_, kSquareColour);
    XFillRectangle(display_, cover_, gc_, square_->x, square_->y, square_->side, square_->side);
    XFlush(display_);
  }

  Display* display_ = nullptr;
  Window cover_ = 0;
  GC gc_ = nullptr;
  XIM inputMethod_ = nullptr;
  XIC inputContext_ = nullptr;
  bool coverMapped_ = false;
  std::vector<Window> windows_;
  std::vector<PointerEvent> pointer_;
  std::string typed_;
  std::optional<Square> square_;
  std::optional<std::pair<int, int>> grab_;  // where on the square the drag holds it
};

}  // namespace tessline::testing
