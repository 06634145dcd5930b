/*
 * Turns mouse, scroll and key events into calls on the remote-desktop session of the attached
 * recording. The notifications all pass through `call`, which drops them without a target, queues
 * them while the settle timer runs, and otherwise sends them without waiting for an answer. The
 * first motion on a new stream starts that timer, and `flush` later sends the queue in order. Keys
 * pressed by code stay in `held_` until `keyUp` lets them go, so a release does not depend on the
 * flags of the up event.
 */
#include "platform/linux/MutterInput.h"

#include <xkbcommon/xkbcommon.h>

#include <QDBusMessage>

#include <cmath>
#include <unordered_map>

#include "platform/linux/MacKeyMap.h"

namespace tessline::platform::desktop {

namespace {

const QString kService = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
const QString kSession = QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session");

constexpr std::uint32_t kLeftButton = 0x110, kRightButton = 0x111;  // BTN_LEFT, BTN_RIGHT
constexpr std::uint32_t kLeftShift = 42, kLeftControl = 29, kLeftAlt = 56, kLeftMeta = 125;
constexpr std::uint16_t kMacSpace = 0x31;
constexpr std::uint64_t kModifierMask =
    ModifierFlags::shift | ModifierFlags::control | ModifierFlags::option | ModifierFlags::command;

// keysym → the US layout's key; compiled once from xkeyboard-config's evdev rules.
const std::unordered_map<std::uint32_t, MutterInput::Stroke>& usKeys() {
  // Whatever this yields is kept for the life of the process: if the context or the keymap cannot
  // be made, the map stays empty and no key is ever found.
  static const auto keys = [] {
    std::unordered_map<std::uint32_t, MutterInput::Stroke> map;
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context) return map;
    const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap) {
      for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
        for (xkb_level_index_t level = 0; level < 2; ++level) {
          const xkb_keysym_t* syms = nullptr;
          // XKB keycodes are evdev codes plus 8, so the A key, 38 in XKB, is stored as 30. The
          // keysym array belongs to the keymap; the map copies plain numbers, so nothing points
          // into the keymap once it is released.
          const int count = xkb_keymap_key_get_syms_by_level(keymap, code, 0, level, &syms);
          // The first key found keeps a keysym: the main block comes before the keypad.
          for (int i = 0; i < count; ++i) map.try_emplace(syms[i], MutterInput::Stroke{code - 8, level == 1});
        }
      }
      xkb_keymap_unref(keymap);
    }
    xkb_context_unref(context);
    return map;
  }();
  return keys;
}

}  // namespace

// Keysym 0x21, the exclamation mark, gives code 2 with shift set: the key of the digit 1 on its
// second level.
std::optional<MutterInput::Stroke> MutterInput::usKeyFor(std::uint32_t keysym) {
  const auto& keys = usKeys();
  const auto found = keys.find(keysym);
  if (found == keys.end()) return std::nullopt;
  return found->second;
}

MutterInput::MutterInput(MainLoop& loop, QDBusConnection bus, std::shared_ptr<const MutterLiveSession> live)
    : loop_(loop), bus_(std::move(bus)), live_(std::move(live)) {}

MutterInput::~MutterInput() {
  // The order matters: the timer must not fire into a destroyed object, and presses still queued
  // must go out before the releases that follow. Each `keyUp` erases its entry even without a
  // target, so the loop ends.
  settle_.cancel();
  flush();
  while (!held_.empty()) keyUp(held_.begin()->first);
}

void MutterInput::flush() {
  // Ends the wait, so that calls made after this one go straight out, behind the queued ones.
  settle_.cancel();
  while (!heldBack_.empty()) {
    bus_.send(heldBack_.front());
    heldBack_.pop_front();
  }
}

void MutterInput::call(const char* method, const QList<QVariant>& arguments) {
  const auto& target = live_->target();
  if (!target) return;
  // The path is fixed here and not when the message is sent, so a message held back still goes to
  // the session it was posted for.
  auto message = QDBusMessage::createMethodCall(kService, target->remoteDesktopPath, kSession,
                                                QString::fromLatin1(method));
  message.setArguments(arguments);
  // Keys and scrolls wait along with the pointer's events; letting them pass would break the order
  // posted.
  if (settle_.active()) {
    heldBack_.push_back(std::move(message));
    return;
  }
  bus_.send(message);
}

void MutterInput::postMouse(const MouseEvent& event) {
  const auto& target = live_->target();
  // With a NaN or infinite coordinate the whole event is dropped, its button included.
  if (!target || !std::isfinite(event.location.x) || !std::isfinite(event.location.y)) return;
  const Point at = MutterLiveSession::toStream(*target, event.location);
  call("NotifyPointerMotionAbsolute", {target->streamPath, at.x, at.y});
  // Checked after the motion has gone to `call`: a timer started earlier would hold back the very
  // motion it waits for.
  if (movedIn_ != target->streamPath) {
    movedIn_ = target->streamPath;
    // The settle timer is cancelled in the destructor: `this` is alive whenever it runs.
    settle_ = loop_.after(pointerSettle, [this] { flush(); });
  }
  switch (event.type) {
    case MouseType::leftDown: call("NotifyPointerButton", {static_cast<int>(kLeftButton), true}); break;
    case MouseType::leftUp: call("NotifyPointerButton", {static_cast<int>(kLeftButton), false}); break;
    case MouseType::rightDown: call("NotifyPointerButton", {static_cast<int>(kRightButton), true}); break;
    case MouseType::rightUp: call("NotifyPointerButton", {static_cast<int>(kRightButton), false}); break;
    // The motion sent above is all these need; in a drag the button is still down from its own
    // event.
    case MouseType::moved:
    case MouseType::leftDragged: break;
  }
}

void MutterInput::postScroll(const ScrollEvent& event) {
  if (event.vertical == 0 && event.horizontal == 0) return;
  // The host's positive vertical is up and positive horizontal left: the other way round here.
  const double dy = -event.vertical * axisUnitsPerStep / pixelsPerWheelStep;
  // Multiplying by the double first keeps parts of a step: a horizontal value of 24 gives -24 *
  // 10.0 / 48 = -5.0, half a step to the left.
  const double dx = -event.horizontal * axisUnitsPerStep / pixelsPerWheelStep;
  constexpr uint kFinish = 1, kSourceWheel = 2;
  call("NotifyPointerAxis", {dx, dy, kSourceWheel});
  // Moves nothing and only marks the scroll as finished, so each event is complete in itself.
  call("NotifyPointerAxis", {0.0, 0.0, kSourceWheel | kFinish});
}

void MutterInput::keycode(std::uint32_t code, bool pressed) {
  // The cast sets the D-Bus type: key codes go out unsigned, while button codes go out as signed
  // ints.
  call("NotifyKeyboardKeycode", {static_cast<uint>(code), pressed});
}

void MutterInput::keyUp(std::uint16_t macCode) {
  const auto key = held_.find(macCode);
  if (key == held_.end()) return;
  // Backwards, so that the key itself goes up before its modifiers and is never left down without
  // them.
  for (auto code = key->second.rbegin(); code != key->second.rend(); ++code) keycode(*code, false);
  held_.erase(key);
}

void MutterInput::postKey(const KeyEvent& event) {
  if (!event.text.empty()) {
    // The down event types the whole text; acting on the up as well would type it twice.
    if (!event.down) return;
    // As UTF-32 a character beyond the 16-bit range is one element, not a surrogate pair, and so
    // gets one keysym.
    const std::u32string points = QString::fromStdString(event.text).toStdU32String();
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (points[i] == U'\n' && i > 0 && points[i - 1] == U'\r') continue;  // CR LF is one Return
      const auto keysym = keysymForCodePoint(points[i]);
      if (!keysym) continue;
      call("NotifyKeyboardKeysym", {static_cast<uint>(*keysym), true});
      call("NotifyKeyboardKeysym", {static_cast<uint>(*keysym), false});
    }
    return;
  }
  keyUp(event.keyCode);  // a second down without an up: start over
  if (!event.down) return;
  std::vector<std::uint32_t> codes;
  // Only Command alone matches: with Shift, Control or Option added, the key takes the ordinary
  // path below. Flags outside the mask do not matter.
  if (event.keyCode == kMacSpace && (event.flags & kModifierMask) == ModifierFlags::command) {
    codes = {kLeftMeta};  // the desktop's overview, as Command-Space opens Spotlight
  } else {
    const auto keysym = keysymForMacKey(event.keyCode);
    const auto stroke = keysym ? usKeyFor(*keysym) : std::nullopt;
    if (!stroke) return;
    // Command and Control both become Control, so Command-C arrives as Control-C, and the two
    // together press it once. Modifiers are listed before the key because the codes are pressed in
    // this order.
    if (event.flags & (ModifierFlags::command | ModifierFlags::control)) codes.push_back(kLeftControl);
    if (event.flags & ModifierFlags::option) codes.push_back(kLeftAlt);
    if ((event.flags & ModifierFlags::shift) || stroke->shift) codes.push_back(kLeftShift);
    codes.push_back(stroke->evdevCode);
  }
  // Without a target the presses would be dropped; recording them as held would later send
  // releases for keys that never went down.
  if (!live_->target()) return;
  for (const auto code : codes) keycode(code, true);
  held_[event.keyCode] = std::move(codes);
}

}  // namespace tessline::platform::desktop
