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
#include "platform/linux/X11PixelScale.h"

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
    std::optional<TimePoint> pressedAt;  // last press, while its events may still be read
    std::uint64_t lastUse = 0;
  };
  // The characters of text still to type, in order; later text joins it while it is the last
  // step waiting.
  struct TextRun {
    std::vector<KeySym> keysyms;
    std::size_t at = 0;  // the next one to type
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
  std::shared_ptr<const X11PixelScale> scale;
  std::vector<Spare> spares;
  std::uint64_t uses = 0;
  std::optional<TimePoint> lastMappingChange;
  std::deque<Step> steps;
  std::weak_ptr<TextRun> lastRun;  // the text run that is the queue's last step, if it is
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
    lastRun.reset();
    steps.push_back(std::move(step));
    if (!resumeTask.active()) run();
  }

  // Text joins the run still waiting at the queue's end, so that its characters are mapped
  // together with those before it.
  void enqueueText(const std::vector<KeySym>& keysyms) {
    if (keysyms.empty()) return;
    if (const std::shared_ptr<TextRun> run = lastRun.lock()) {
      run->keysyms.insert(run->keysyms.end(), keysyms.begin(), keysyms.end());
      return;
    }
    auto run = std::make_shared<TextRun>(TextRun{keysyms});
    enqueue([this, run] { return typeText(*run); });
    if (!steps.empty() && run.use_count() > 1) lastRun = run;  // still waiting: it has not finished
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

  Spare* mappedSpare(KeySym keysym) {
    const auto found = std::find_if(spares.begin(), spares.end(), [&](const Spare& s) { return s.keysym == keysym; });
    return found == spares.end() ? nullptr : &*found;
  }

  // The spare keycode of `keysym`, pressed now: its code, or the wait until it may be.
  Stroke spareFor(KeySym keysym) {
    if (spares.empty()) return {};
    if (Spare* spare = mappedSpare(keysym)) {
      if (const auto wait = settling(spare->mappedAt)) return {std::nullopt, false, wait};
      spare->lastUse = ++uses;
      spare->pressedAt = loop->now();
      return {spare->code};
    }
    if (lastMappingChange)
      if (const auto wait = settling(*lastMappingChange)) return {std::nullopt, false, wait};
    if (const auto wait = mapSpares({keysym}, {})) return {std::nullopt, false, wait};
    return {};
  }

  // Maps `wanted` (keysyms no spare keycode has) onto spare keycodes other than those of `keep`,
  // at most as many as there are; returns the wait before they may be pressed, or none when no
  // keycode is free (all held down) and the character cannot be typed. The least
  // recently used keycodes are taken, unmapped ones first; one whose last press clients may not
  // have read yet is remapped only `mappingSettle` after it, or they would read the new keysym.
  // One XChangeKeyboardMapping per contiguous run of keycodes, so that clients fetch the
  // mapping as few times as can be.
  std::optional<Duration> mapSpares(const std::vector<KeySym>& wanted, const std::vector<KeySym>& keep) {
    std::vector<Spare*> free;
    for (Spare& spare : spares) {
      const bool kept = spare.keysym != NoSymbol && std::find(keep.begin(), keep.end(), spare.keysym) != keep.end();
      const bool down = std::any_of(held.begin(), held.end(), [&](const auto& key) { return key.second.code == spare.code; });
      if (!kept && !down) free.push_back(&spare);
    }
    std::sort(free.begin(), free.end(), [](const Spare* a, const Spare* b) {
      return std::pair(a->keysym != NoSymbol, a->lastUse) < std::pair(b->keysym != NoSymbol, b->lastUse);
    });
    if (free.empty()) return std::nullopt;
    free.resize(std::min(free.size(), wanted.size()));
    for (const Spare* spare : free)
      if (spare->pressedAt)
        if (const auto wait = settling(*spare->pressedAt)) return *wait;
    std::sort(free.begin(), free.end(), [](const Spare* a, const Spare* b) { return a->code < b->code; });

    std::vector<KeyCode> adding;
    for (const Spare* spare : free) adding.push_back(spare->code);
    tellGuardian(adding);
    const TimePoint now = loop->now();
    for (std::size_t first = 0; first < free.size();) {
      std::size_t end = first + 1;
      while (end < free.size() && free[end]->code == free[end - 1]->code + 1) ++end;
      std::vector<KeySym> levels;  // the same with and without Shift
      for (std::size_t i = first; i < end; ++i) {
        free[i]->keysym = wanted[i];
        free[i]->mappedAt = now;
        free[i]->pressedAt.reset();
        levels.insert(levels.end(), {wanted[i], wanted[i]});
      }
      XChangeKeyboardMapping(display, free[first]->code, 2, levels.data(), static_cast<int>(end - first));
      first = end;
    }
    XSync(display, False);
    lastMappingChange = now;
    return mappingSettle;
  }

  // Types the run's characters, mapping together as many of those still missing as the spare
  // keycodes hold, then pressing them after one settle.
  std::optional<Duration> typeText(TextRun& run) {
    while (run.at < run.keysyms.size()) {
      const KeySym keysym = run.keysyms[run.at];
      if (spares.empty()) {
        ++run.at;
        continue;
      }
      if (Spare* spare = mappedSpare(keysym)) {
        if (const auto wait = settling(spare->mappedAt)) return wait;
        spare->lastUse = ++uses;
        spare->pressedAt = loop->now();
        XTestFakeKeyEvent(display, spare->code, True, CurrentTime);
        XTestFakeKeyEvent(display, spare->code, False, CurrentTime);
        ++run.at;
        continue;
      }
      if (lastMappingChange)
        if (const auto wait = settling(*lastMappingChange)) return wait;
      // The characters from here on whose keysyms fit on the spare keycodes at once: those
      // mapped already stay, the missing ones are mapped.
      std::vector<KeySym> keep, wanted;
      for (std::size_t i = run.at; i < run.keysyms.size() && keep.size() + wanted.size() < spares.size(); ++i) {
        const KeySym next = run.keysyms[i];
        if (std::find(keep.begin(), keep.end(), next) != keep.end() ||
            std::find(wanted.begin(), wanted.end(), next) != wanted.end())
          continue;
        (mappedSpare(next) ? keep : wanted).push_back(next);
      }
      if (const auto wait = mapSpares(wanted, keep)) return wait;
      ++run.at;
    }
    return std::nullopt;
  }

  void scheduleRestore() {
    restoreTask.cancel();
    restoreTask = loop->after(spareKeyHold, [weak = self] {
      const auto state = weak.lock();
      if (state && state->steps.empty()) state->restore();  // otherwise the queue's end schedules it again
    });
  }

  // Every borrowed keycode gets its empty mapping back, one XChangeKeyboardMapping per
  // contiguous run (`spares` is in keycode order).
  void restore() {
    restoreTask.cancel();
    bool changed = false;
    for (std::size_t first = 0; first < spares.size();) {
      if (spares[first].keysym == NoSymbol) {
        ++first;
        continue;
      }
      std::size_t end = first + 1;
      while (end < spares.size() && spares[end].keysym != NoSymbol && spares[end].code == spares[end - 1].code + 1)
        ++end;
      std::vector<KeySym> none(end - first, NoSymbol);
      XChangeKeyboardMapping(display, spares[first].code, 1, none.data(), static_cast<int>(end - first));
      for (std::size_t i = first; i < end; ++i) {
        spares[i].keysym = NoSymbol;
        spares[i].pressedAt.reset();
      }
      changed = true;
      first = end;
    }
    XSync(display, False);  // done before anyone reads the mapping after us
    if (changed) lastMappingChange = loop->now();
    tellGuardian();
  }

  // The keycodes borrowed now, and `adding` about to be: told before the mapping changes.
  void tellGuardian(const std::vector<KeyCode>& adding = {}) {
    if (!guardian) return;
    std::vector<unsigned> borrowed;
    for (const Spare& spare : spares)
      if (spare.keysym != NoSymbol || std::find(adding.begin(), adding.end(), spare.code) != adding.end())
        borrowed.push_back(spare.code);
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
                                                     std::shared_ptr<const X11PixelScale> scale,
                                                     std::shared_ptr<RestoreGuardian> guardian) {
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
  state->scale = scale ? std::move(scale) : X11PixelScale::open(displayName);
  if (!state->scale) return Error{"The X display " + displayName + " could not be opened."};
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
  const auto [x, y] = X11GlobalSpace::read(state.display, state.scale->current()).toRoot(event.location);
  state.enqueue([&state, x = x, y = y, type = event.type]() -> std::optional<Duration> {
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
    std::vector<KeySym> keysyms;
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (points[i] == '\n' && i > 0 && points[i - 1] == '\r') continue;  // CR LF is one Return
      if (const auto keysym = keysymForCodePoint(points[i])) keysyms.push_back(*keysym);
    }
    state.enqueueText(keysyms);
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
