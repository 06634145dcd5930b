#include "platform/linux/XTestInput.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "platform/linux/MacKeyMap.h"
#include "platform/linux/RestoreGuardian.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11GlobalSpace.h"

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
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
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

}  // namespace

struct XTestInput::State {
  struct Spare {
    KeyCode code = 0;
    KeySym keysym = NoSymbol;  // NoSymbol: the keycode's own empty mapping
    TimePoint mappedAt{};
    std::uint64_t lastUse = 0;
  };
  // A key pressed by a key-down event: what its key-up must release.
  struct Held {
    KeyCode code = 0;
    std::vector<KeyCode> modifiers;  // in the order pressed
  };
  // What a keystroke needs: a keycode now, a wait for the mapping to settle, or nothing at all.
  struct Stroke {
    std::optional<KeyCode> code;
    bool shift = false;
    std::optional<Duration> wait;
  };
  // One posted event's X work. Runs again after the wait it returns; done when it returns none.
  using Step = std::function<std::optional<Duration>()>;

  X11Connection display;
  std::shared_ptr<MainLoop> loop;
  std::weak_ptr<State> self;
  std::shared_ptr<RestoreGuardian> guardian;
  double scale = 1;
  std::vector<Spare> spares;
  std::uint64_t uses = 0;
  std::optional<TimePoint> lastMappingChange;
  std::deque<Step> steps;
  TaskHandle resumeTask;
  TaskHandle restoreTask;
  std::map<std::uint16_t, Held> held;  // by Mac key code
  std::int64_t carryVertical = 0, carryHorizontal = 0;

  ~State() {
    resumeTask.cancel();
    for (const auto& [macCode, key] : held) release(key);
    restore();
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

  // --- The step queue: events run in the order posted, pausing while a mapping settles. ---

  void enqueue(Step step) {
    steps.push_back(std::move(step));
    if (!resumeTask.active()) run();
  }

  void run() {
    while (!steps.empty()) {
      if (const auto wait = steps.front()()) {
        XFlush(display);
        resumeTask = loop->after(*wait, [weak = self] {
          if (const auto state = weak.lock()) state->run();
        });
        return;
      }
      steps.pop_front();
    }
    XFlush(display);
    if (std::any_of(spares.begin(), spares.end(), [](const Spare& s) { return s.keysym != NoSymbol; }))
      scheduleRestore();
  }

  // --- Spare keycodes ---

  std::optional<Duration> settling(TimePoint since) const {
    const Duration elapsed = loop->now() - since;
    if (elapsed >= mappingSettle) return std::nullopt;
    return mappingSettle - elapsed;
  }

  bool isSpare(KeyCode code) const {
    return std::any_of(spares.begin(), spares.end(), [&](const Spare& s) { return s.code == code; });
  }

  Stroke spareFor(KeySym keysym) {
    if (spares.empty()) return {};
    auto chosen = std::find_if(spares.begin(), spares.end(), [&](const Spare& s) { return s.keysym == keysym; });
    if (chosen != spares.end()) {
      if (const auto wait = settling(chosen->mappedAt)) return {std::nullopt, false, wait};
      chosen->lastUse = ++uses;
      return {chosen->code};
    }
    if (lastMappingChange)
      if (const auto wait = settling(*lastMappingChange)) return {std::nullopt, false, wait};
    // The least recently used spare keycode, an unmapped one first.
    chosen = std::min_element(spares.begin(), spares.end(), [](const Spare& a, const Spare& b) {
      return std::pair(a.keysym != NoSymbol, a.lastUse) < std::pair(b.keysym != NoSymbol, b.lastUse);
    });
    tellGuardian(chosen->code);
    KeySym both[2] = {keysym, keysym};  // the same with and without Shift
    XChangeKeyboardMapping(display, chosen->code, 2, both, 1);
    XSync(display, False);
    chosen->keysym = keysym;
    chosen->mappedAt = loop->now();
    lastMappingChange = chosen->mappedAt;
    return {std::nullopt, false, mappingSettle};
  }

  void scheduleRestore() {
    restoreTask.cancel();
    restoreTask = loop->after(spareKeyHold, [weak = self] {
      const auto state = weak.lock();
      if (state && state->steps.empty()) state->restore();  // otherwise the queue's end schedules it again
    });
  }

  void restore() {
    restoreTask.cancel();
    bool changed = false;
    for (auto& spare : spares) {
      if (spare.keysym == NoSymbol) continue;
      KeySym none = NoSymbol;
      XChangeKeyboardMapping(display, spare.code, 1, &none, 1);
      spare.keysym = NoSymbol;
      changed = true;
    }
    XSync(display, False);  // done before anyone reads the mapping after us
    if (changed) lastMappingChange = loop->now();
    tellGuardian();
  }

  // The keycodes borrowed now, and `adding` about to be: told before the mapping changes.
  void tellGuardian(std::optional<KeyCode> adding = std::nullopt) {
    if (!guardian) return;
    std::vector<unsigned> borrowed;
    for (const Spare& spare : spares)
      if (spare.keysym != NoSymbol || spare.code == adding) borrowed.push_back(spare.code);
    guardian->setBorrowedKeys(borrowed);
  }

  // --- Keys ---

  // Keeps Xlib's copy of the keyboard mapping current: it is refreshed from the notifications
  // that arrive on this connection, which opens no windows and has no other events.
  void drainEvents() {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
    }
  }

  Stroke strokeFor(KeySym keysym) {
    drainEvents();
    if (const KeyCode code = XKeysymToKeycode(display, keysym); code && !isSpare(code)) {
      if (XkbKeycodeToKeysym(display, code, 0, 0) == keysym) return {code, false};
      if (XkbKeycodeToKeysym(display, code, 0, 1) == keysym) return {code, true};
    }
    return spareFor(keysym);
  }

  void addModifier(std::vector<KeyCode>& modifiers, KeySym keysym) {
    const KeyCode code = XKeysymToKeycode(display, keysym);
    if (code && std::find(modifiers.begin(), modifiers.end(), code) == modifiers.end()) modifiers.push_back(code);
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

  std::optional<Duration> keyDown(std::uint16_t macCode, std::uint64_t flags) {
    Held key;
    if (macCode == kMacSpace && (flags & kModifierMask) == ModifierFlags::command) {
      drainEvents();
      key.code = XKeysymToKeycode(display, XK_Super_L);
    } else if (const auto keysym = keysymForMacKey(macCode)) {
      const Stroke stroke = strokeFor(*keysym);
      if (stroke.wait) return stroke.wait;
      if (stroke.code) key.code = *stroke.code;
      if (flags & (ModifierFlags::command | ModifierFlags::control)) addModifier(key.modifiers, XK_Control_L);
      if (flags & ModifierFlags::option) addModifier(key.modifiers, XK_Alt_L);
      if ((flags & ModifierFlags::shift) || stroke.shift) addModifier(key.modifiers, XK_Shift_L);
    }
    keyUp(macCode);  // a second down without an up: start over
    if (!key.code) return std::nullopt;
    press(key);
    held[macCode] = key;
    return std::nullopt;
  }

  void keyUp(std::uint16_t macCode) {
    const auto key = held.find(macCode);
    if (key == held.end()) return;
    release(key->second);
    held.erase(key);
  }

  std::optional<Duration> typeCodePoint(KeySym keysym) {
    const Stroke stroke = spareFor(keysym);
    if (stroke.wait) return stroke.wait;
    if (stroke.code) {
      XTestFakeKeyEvent(display, *stroke.code, True, CurrentTime);
      XTestFakeKeyEvent(display, *stroke.code, False, CurrentTime);
    }
    return std::nullopt;
  }

  // --- Pointer and wheel ---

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
};

Result<std::unique_ptr<XTestInput>> XTestInput::open(std::shared_ptr<MainLoop> loop, const std::string& displayName,
                                                     double scale, std::shared_ptr<RestoreGuardian> guardian) {
  X11Connection display = X11Connection::open(displayName);
  if (!display) return Error{"The X display " + displayName + " could not be opened."};
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
    return Error{"The X display offers no XTest extension."};
  }
  XTestGrabControl(display, True);  // fake events pass even while another client grabs the server

  auto state = std::make_shared<State>();
  state->display = std::move(display);
  state->loop = std::move(loop);
  state->scale = scale > 0 ? scale : 1;
  state->guardian = std::move(guardian);
  state->self = state;
  state->findSpares();
  return std::unique_ptr<XTestInput>(new XTestInput(std::move(state)));
}

XTestInput::XTestInput(std::shared_ptr<State> state) : state_(std::move(state)) {}

XTestInput::~XTestInput() = default;

void XTestInput::postMouse(const MouseEvent& event) {
  if (!std::isfinite(event.location.x) || !std::isfinite(event.location.y)) return;
  State& state = *state_;
  const auto [x, y] = X11GlobalSpace::read(state.display, state.scale).toRoot(event.location);
  state.enqueue([&state, x, y, type = event.type]() -> std::optional<Duration> {
    Display* display = state.display;
    XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
    switch (type) {
      case MouseType::leftDown: XTestFakeButtonEvent(display, Button1, True, CurrentTime); break;
      case MouseType::leftUp: XTestFakeButtonEvent(display, Button1, False, CurrentTime); break;
      case MouseType::rightDown: XTestFakeButtonEvent(display, Button3, True, CurrentTime); break;
      case MouseType::rightUp: XTestFakeButtonEvent(display, Button3, False, CurrentTime); break;
      case MouseType::moved:
      case MouseType::leftDragged: break;
    }
    return std::nullopt;
  });
}

void XTestInput::postScroll(const ScrollEvent& event) {
  State& state = *state_;
  state.enqueue([&state, event]() -> std::optional<Duration> {
    state.wheel(state.carryVertical, event.vertical, Button4, Button5);
    state.wheel(state.carryHorizontal, event.horizontal, 6, 7);
    return std::nullopt;
  });
}

void XTestInput::postKey(const KeyEvent& event) {
  State& state = *state_;
  if (!event.text.empty()) {
    if (!event.down) return;
    const auto points = codePoints(event.text);
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (points[i] == '\n' && i > 0 && points[i - 1] == '\r') continue;  // CR LF is one Return
      if (const auto keysym = keysymForCodePoint(points[i]))
        state.enqueue([&state, keysym = *keysym] { return state.typeCodePoint(keysym); });
    }
  } else if (event.down) {
    state.enqueue([&state, code = event.keyCode, flags = event.flags] { return state.keyDown(code, flags); });
  } else {
    state.enqueue([&state, code = event.keyCode]() -> std::optional<Duration> {
      state.keyUp(code);
      return std::nullopt;
    });
  }
}

}  // namespace tessline::platform::desktop
