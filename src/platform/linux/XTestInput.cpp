#include "platform/linux/XTestInput.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <vector>

#include "platform/linux/MacKeyMap.h"

namespace tessline::platform::desktop {
namespace {

constexpr std::uint16_t kMacSpace = 49;
constexpr std::uint64_t kModifierMask = ModifierFlags::command | ModifierFlags::control |
                                        ModifierFlags::option | ModifierFlags::shift;
// A bound on the X requests one scroll event may cost; clicks beyond it are dropped.
constexpr int kMaxClicksPerEvent = 64;

// Code points of valid UTF-8 (the core hands over whole, valid characters); a bad byte is skipped.
std::vector<char32_t> codePoints(const std::string& text) {
  std::vector<char32_t> result;
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + length > text.size()) {
      ++at;
      continue;
    }
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    bool valid = true;
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(text[at + i]);
      valid = valid && (next & 0xC0) == 0x80;
      value = (value << 6) | (next & 0x3F);
    }
    at += valid ? length : 1;
    if (valid) result.push_back(value);
  }
  return result;
}

int toPixel(double points, double scale) {
  return static_cast<int>(std::floor(std::clamp(points * scale, -1e6, 1e6)));
}

}  // namespace

struct XTestInput::State {
  struct Spare {
    KeyCode code = 0;
    KeySym keysym = NoSymbol;  // NoSymbol: the keycode's own empty mapping
    std::uint64_t lastUse = 0;
  };
  // A key pressed by a key-down event: what its key-up must release.
  struct Held {
    KeyCode code = 0;
    std::vector<KeyCode> modifiers;  // in the order pressed
  };

  Display* display = nullptr;
  std::shared_ptr<MainLoop> loop;
  double scale = 1;
  std::vector<Spare> spares;
  std::uint64_t uses = 0;
  TaskHandle restoreTask;
  std::map<std::uint16_t, Held> held;  // by Mac key code
  std::int64_t carryVertical = 0, carryHorizontal = 0;

  ~State() {
    for (const auto& [macCode, key] : held) release(key);
    restore();
    XSync(display, False);
    XCloseDisplay(display);
  }

  void findSpares() {
    int minCode = 0, maxCode = 0, perCode = 0;
    XDisplayKeycodes(display, &minCode, &maxCode);
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
    if (!map) return;
    for (int code = minCode; code <= maxCode; ++code) {
      const KeySym* syms = map + (code - minCode) * perCode;
      if (std::all_of(syms, syms + perCode, [](KeySym s) { return s == NoSymbol; }))
        spares.push_back({static_cast<KeyCode>(code)});
    }
    XFree(map);
  }

  // Keeps Xlib's copy of the keyboard mapping current: it is refreshed from the notifications
  // that arrive on this connection, which opens no windows and has no other events.
  void drainEvents() {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
    }
  }

  std::optional<KeyCode> spareFor(KeySym keysym) {
    if (spares.empty()) return std::nullopt;
    auto chosen = std::find_if(spares.begin(), spares.end(), [&](const Spare& s) { return s.keysym == keysym; });
    if (chosen == spares.end()) {
      chosen = std::min_element(spares.begin(), spares.end(), [](const Spare& a, const Spare& b) {
        return std::pair(a.keysym != NoSymbol, a.lastUse) < std::pair(b.keysym != NoSymbol, b.lastUse);
      });
      KeySym both[2] = {keysym, keysym};  // the same with and without Shift
      XChangeKeyboardMapping(display, chosen->code, 2, both, 1);
      chosen->keysym = keysym;
    }
    chosen->lastUse = ++uses;
    scheduleRestore();
    return chosen->code;
  }

  void scheduleRestore() {
    restoreTask.cancel();
    restoreTask = loop->after(spareKeyHold, [weak = std::weak_ptr<State>(self)] {
      if (const auto state = weak.lock()) state->restore();
    });
  }

  void restore() {
    restoreTask.cancel();
    for (auto& spare : spares) {
      if (spare.keysym == NoSymbol) continue;
      KeySym none = NoSymbol;
      XChangeKeyboardMapping(display, spare.code, 1, &none, 1);
      spare.keysym = NoSymbol;
    }
    XFlush(display);
  }

  // The keycode that makes `keysym`, and whether it needs Shift for it.
  std::optional<std::pair<KeyCode, bool>> strokeFor(KeySym keysym) {
    drainEvents();
    if (const KeyCode code = XKeysymToKeycode(display, keysym)) {
      if (XkbKeycodeToKeysym(display, code, 0, 0) == keysym) return std::pair(code, false);
      if (XkbKeycodeToKeysym(display, code, 0, 1) == keysym) return std::pair(code, true);
    }
    if (const auto spare = spareFor(keysym)) return std::pair(*spare, false);
    return std::nullopt;
  }

  void tap(KeyCode code) {
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
  }

  void press(const Held& key) {
    for (KeyCode modifier : key.modifiers) XTestFakeKeyEvent(display, modifier, True, CurrentTime);
    XTestFakeKeyEvent(display, key.code, True, CurrentTime);
  }

  void release(const Held& key) {
    XTestFakeKeyEvent(display, key.code, False, CurrentTime);
    for (auto m = key.modifiers.rbegin(); m != key.modifiers.rend(); ++m)
      XTestFakeKeyEvent(display, *m, False, CurrentTime);
  }

  void addModifier(std::vector<KeyCode>& modifiers, KeySym keysym) {
    const KeyCode code = XKeysymToKeycode(display, keysym);
    if (code && std::find(modifiers.begin(), modifiers.end(), code) == modifiers.end()) modifiers.push_back(code);
  }

  std::optional<Held> keyFor(std::uint16_t macCode, std::uint64_t flags) {
    if (macCode == kMacSpace && (flags & kModifierMask) == ModifierFlags::command) {
      drainEvents();
      const KeyCode super = XKeysymToKeycode(display, XK_Super_L);
      if (!super) return std::nullopt;
      return Held{super, {}};
    }
    const auto keysym = keysymForMacKey(macCode);
    if (!keysym) return std::nullopt;
    const auto stroke = strokeFor(*keysym);
    if (!stroke) return std::nullopt;
    Held key{stroke->first, {}};
    if (flags & (ModifierFlags::command | ModifierFlags::control)) addModifier(key.modifiers, XK_Control_L);
    if (flags & ModifierFlags::option) addModifier(key.modifiers, XK_Alt_L);
    if ((flags & ModifierFlags::shift) || stroke->second) addModifier(key.modifiers, XK_Shift_L);
    return key;
  }

  void type(const std::string& text) {
    const auto points = codePoints(text);
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (points[i] == '\n' && i > 0 && points[i - 1] == '\r') continue;  // CR LF is one Return
      const auto keysym = keysymForCodePoint(points[i]);
      if (!keysym) continue;
      if (const auto code = spareFor(*keysym)) tap(*code);
    }
  }

  void wheel(std::int64_t& carry, std::int32_t pixels, unsigned positiveButton, unsigned negativeButton) {
    carry += pixels;
    const std::int64_t clicks = carry / pixelsPerWheelClick;  // toward zero: the remainder keeps its sign
    carry -= clicks * pixelsPerWheelClick;
    const unsigned button = clicks > 0 ? positiveButton : negativeButton;
    const auto count = std::min<std::int64_t>(std::llabs(clicks), kMaxClicksPerEvent);
    for (std::int64_t i = 0; i < count; ++i) {
      XTestFakeButtonEvent(display, button, True, CurrentTime);
      XTestFakeButtonEvent(display, button, False, CurrentTime);
    }
  }

  std::weak_ptr<State> self;
};

Result<std::unique_ptr<XTestInput>> XTestInput::open(std::shared_ptr<MainLoop> loop, const std::string& displayName,
                                                     double scale) {
  Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
  if (!display) return Error{"The X display " + displayName + " could not be opened."};
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
    XCloseDisplay(display);
    return Error{"The X display offers no XTest extension."};
  }
  XTestGrabControl(display, True);  // fake events pass even while another client grabs the server

  auto state = std::make_shared<State>();
  state->display = display;
  state->loop = std::move(loop);
  state->scale = scale > 0 ? scale : 1;
  state->self = state;
  state->findSpares();
  return std::unique_ptr<XTestInput>(new XTestInput(std::move(state)));
}

XTestInput::XTestInput(std::shared_ptr<State> state) : state_(std::move(state)) {}

XTestInput::~XTestInput() = default;

void XTestInput::postMouse(const MouseEvent& event) {
  if (!std::isfinite(event.location.x) || !std::isfinite(event.location.y)) return;
  Display* display = state_->display;
  XTestFakeMotionEvent(display, DefaultScreen(display), toPixel(event.location.x, state_->scale),
                       toPixel(event.location.y, state_->scale), CurrentTime);
  switch (event.type) {
    case MouseType::leftDown: XTestFakeButtonEvent(display, Button1, True, CurrentTime); break;
    case MouseType::leftUp: XTestFakeButtonEvent(display, Button1, False, CurrentTime); break;
    case MouseType::rightDown: XTestFakeButtonEvent(display, Button3, True, CurrentTime); break;
    case MouseType::rightUp: XTestFakeButtonEvent(display, Button3, False, CurrentTime); break;
    case MouseType::moved:
    case MouseType::leftDragged: break;
  }
  XFlush(display);
}

void XTestInput::postScroll(const ScrollEvent& event) {
  state_->wheel(state_->carryVertical, event.vertical, Button4, Button5);
  state_->wheel(state_->carryHorizontal, event.horizontal, 6, 7);
  XFlush(state_->display);
}

void XTestInput::postKey(const KeyEvent& event) {
  if (!event.text.empty()) {
    if (event.down) state_->type(event.text);
  } else if (event.down) {
    if (const auto previous = state_->held.find(event.keyCode); previous != state_->held.end()) {
      state_->release(previous->second);  // a second down without an up: start over
      state_->held.erase(previous);
    }
    if (const auto key = state_->keyFor(event.keyCode, event.flags)) {
      state_->press(*key);
      state_->held[event.keyCode] = *key;
    }
  } else if (const auto key = state_->held.find(event.keyCode); key != state_->held.end()) {
    state_->release(key->second);
    state_->held.erase(key);
  }
  XFlush(state_->display);
}

void XTestInput::restoreKeyboardMapping() { state_->restore(); }

}  // namespace tessline::platform::desktop
