/*
 * Turns mouse, scroll and key events into requests on a virtual pointer and a virtual keyboard.
 * open() makes both devices and sends the keymap before any key can be posted, since key codes
 * mean nothing to the compositor without it. The post methods queue their requests and end in
 * flush(), which sends them and reads waiting events without blocking. Key presses are remembered
 * by Mac key code, so that the matching up, a repeated down or the destructor releases exactly
 * what was pressed.
 */
#include "platform/linux/WlrootsInput.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <QList>
#include <QString>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/linux/MacKeyMap.h"
#include "platform/linux/WlrootsConnection.h"
#include "virtual-keyboard-unstable-v1-client.h"
#include "wlr-virtual-pointer-unstable-v1-client.h"

namespace tessline::platform::desktop {
namespace {

constexpr std::uint16_t kMacSpace = 49;
// The flags that count when testing for Command+Space; other bits in an event's flags are ignored
// there.
constexpr std::uint64_t kModifierMask =
    ModifierFlags::command | ModifierFlags::control | ModifierFlags::option | ModifierFlags::shift;
constexpr std::uint32_t kButtonLeft = 0x110, kButtonRight = 0x111;  // BTN_LEFT, BTN_RIGHT
constexpr std::uint32_t kKeymapFormatXkbV1 = 1;                   // WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1
constexpr std::uint32_t kKeySuper = 0xffeb;                       // XKB_KEY_Super_L
// A bound on the requests one scroll event may cost; steps beyond it are dropped.
constexpr int kMaxStepsPerEvent = 64;
constexpr double kDegreesPerStep = 15;

// Milliseconds on a clock that does not jump when the system time is set. The cut to 32 bits wraps
// after about 49 days, which Wayland timestamps allow.
std::uint32_t now() {
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace

Result<std::unique_ptr<WlrootsInput>> WlrootsInput::open(const std::string& display) {
  auto connection = WlrootsConnection::open(display);
  if (!connection) return connection.error();
  // The constructor passes these three on without a check, so they must exist before it runs.
  if (!(*connection)->pointerManager() || !(*connection)->keyboardManager() || !(*connection)->seat()) {
    return Error{"The Wayland compositor offers no virtual pointer and keyboard."};
  }
  auto keymap = WlrootsKeymap::us();
  if (!keymap) return keymap.error();
  std::unique_ptr<WlrootsInput> input(new WlrootsInput(std::move(*connection), std::move(*keymap)));
  // Requests get no reply of their own; the round trip makes an error they caused show up here
  // rather than at the first event.
  if (!input->sendKeymap() || !input->connection_->roundtrip()) {
    return Error{"The Wayland compositor refused the virtual keyboard."};
  }
  return input;
}

WlrootsInput::WlrootsInput(std::unique_ptr<WlrootsConnection> connection, WlrootsKeymap keymap)
    : connection_(std::move(connection)), keymap_(std::move(keymap)) {
  // The members are used here, as the parameters have been moved from.
  pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(connection_->pointerManager(), connection_->seat());
  keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(connection_->keyboardManager(),
                                                                      connection_->seat());
}

WlrootsInput::~WlrootsInput() {
  // Key first, then its modifiers in reverse order of pressing. This must come before the devices
  // are destroyed, as the releases are sent through them.
  for (const auto& [macCode, held] : held_) {
    key(held.code, false);
    for (auto m = held.modifiers.rbegin(); m != held.modifiers.rend(); ++m) key(*m, false);
  }
  if (keyboard_) zwp_virtual_keyboard_v1_destroy(keyboard_);
  if (pointer_) zwlr_virtual_pointer_v1_destroy(pointer_);
  connection_->roundtrip();  // the releases reach the compositor before the connection goes
}

bool WlrootsInput::sendKeymap() {
  const std::string text = keymap_.text();
  const std::size_t size = text.size() + 1;  // with its terminating NUL, as keymaps are passed
  const int fd = ::memfd_create("tessline-keymap", MFD_CLOEXEC);
  if (fd < 0) return false;
  // A short write counts as failure, and the compositor is then sent no keymap at all.
  const bool written = ::write(fd, text.c_str(), size) == static_cast<ssize_t>(size);
  if (written) zwp_virtual_keyboard_v1_keymap(keyboard_, kKeymapFormatXkbV1, fd, static_cast<std::uint32_t>(size));
  ::close(fd);  // the request took a copy of the descriptor
  return written;
}

// A borrowed key types its keysym for clients only under the new keymap, so that is sent before
// the stroke is handed back. When it cannot be sent, the caller gets no stroke and skips the
// character.
std::optional<WlrootsKeymap::Stroke> WlrootsInput::strokeFor(std::uint32_t keysym) {
  if (auto stroke = keymap_.find(keysym)) return stroke;
  auto borrowed = keymap_.borrow(keysym);
  if (borrowed && !sendKeymap()) return std::nullopt;
  return borrowed;
}

void WlrootsInput::key(std::uint32_t code, bool down) {
  zwp_virtual_keyboard_v1_key(keyboard_, now(), code, down ? 1 : 0);  // WL_KEYBOARD_KEY_STATE_PRESSED : RELEASED
  // The compositor does not work out the modifiers of a virtual keyboard from its keys: they are
  // told apart.
  const std::uint32_t bit = WlrootsKeymap::modifierMask(code);
  if (bit == 0) return;
  // Shift down makes the mask 1, Control down on top of it 1 | 4 = 5, and Shift up leaves 4. The
  // whole mask is sent each time, with nothing latched or locked and layout group 0.
  modifiers_ = down ? modifiers_ | bit : modifiers_ & ~bit;
  zwp_virtual_keyboard_v1_modifiers(keyboard_, modifiers_, 0, 0, 0);
}

// Requests are only sent here; the few events the compositor sends back (output changes) are read
// without waiting, so that they never pile up in its buffers.
void WlrootsInput::flush() {
  wl_display* display = connection_->display();
  // Preparing to read fails while events are still queued, so those are dispatched first. Once it
  // succeeds, it must be matched by exactly one read or cancel, which the two branches below see
  // to.
  while (wl_display_prepare_read(display) != 0) {
    if (wl_display_dispatch_pending(display) < 0) return;
  }
  wl_display_flush(display);
  pollfd waiting{wl_display_get_fd(display), POLLIN, 0};
  if (::poll(&waiting, 1, 0) > 0) {
    wl_display_read_events(display);
  } else {
    wl_display_cancel_read(display);
  }
  // Reading only queues the events; this runs their handlers.
  wl_display_dispatch_pending(display);
}

void WlrootsInput::postMouse(const MouseEvent& event) {
  // A NaN would pass through the clamp below, and converting it to an integer is undefined.
  if (!std::isfinite(event.location.x) || !std::isfinite(event.location.y)) return;
  // No round trip here, to keep pointer events cheap: the list is as fresh as the events
  // dispatched so far.
  const auto outputs = connection_->outputs();
  if (outputs.empty()) return;
  // The layout's bounding box, in layout coordinates (pixels over the output's scale).
  int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
  for (const auto& output : outputs) {
    const int scale = std::max(1, output.scale);
    left = std::min(left, output.x);
    top = std::min(top, output.y);
    right = std::max(right, output.x + output.width / scale);
    bottom = std::max(bottom, output.y + output.height / scale);
  }
  // An empty box would also give the clamps below an upper limit under their lower one.
  if (right <= left || bottom <= top) return;
  // Moves the point from the first output's corner to the box's corner. With the first output at x
  // 1920, another at 0 and both 1920 wide, the box is 3840 wide: x -100 becomes 1820, while x 5000
  // becomes 6920 and is held at 3839, so lastLocation_ gets 1919.
  const double x = std::clamp(event.location.x + outputs.front().x - left, 0.0, static_cast<double>(right - left - 1));
  const double y = std::clamp(event.location.y + outputs.front().y - top, 0.0, static_cast<double>(bottom - top - 1));
  lastLocation_ = Point{x - outputs.front().x + left, y - outputs.front().y + top};
  const std::uint32_t time = now();
  // The motion goes ahead of the button, so a click lands at the event's own place; the frame at
  // the end groups the two.
  zwlr_virtual_pointer_v1_motion_absolute(pointer_, time, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                                          static_cast<std::uint32_t>(right - left),
                                          static_cast<std::uint32_t>(bottom - top));
  switch (event.type) {
    case MouseType::leftDown: zwlr_virtual_pointer_v1_button(pointer_, time, kButtonLeft, 1); break;
    case MouseType::leftUp: zwlr_virtual_pointer_v1_button(pointer_, time, kButtonLeft, 0); break;
    case MouseType::rightDown: zwlr_virtual_pointer_v1_button(pointer_, time, kButtonRight, 1); break;
    case MouseType::rightUp: zwlr_virtual_pointer_v1_button(pointer_, time, kButtonRight, 0); break;
    case MouseType::moved:
    case MouseType::leftDragged: break;
  }
  zwlr_virtual_pointer_v1_frame(pointer_);
  flush();
}

bool WlrootsInput::nudge() {
  zwlr_virtual_pointer_v1_motion(pointer_, now(), wl_fixed_from_int(0), wl_fixed_from_int(0));
  zwlr_virtual_pointer_v1_frame(pointer_);
  // A round trip instead of flush(), because the caller needs to know whether the connection still
  // works.
  return connection_->roundtrip();
}

void WlrootsInput::wheel(std::int64_t& carry, std::int32_t pixels, std::uint32_t axis) {
  carry += pixels;
  const std::int64_t steps = carry / pixelsPerWheelClick;  // toward zero: the remainder keeps its sign
  // All whole steps leave the carry, even those the limit below drops, so they do not turn up in a
  // later event. 100 pixels give 2 steps and carry 4; 5000 give 104 steps, of which 64 are sent,
  // and carry 8.
  carry -= steps * pixelsPerWheelClick;
  if (steps == 0) return;
  // Positive scrolls up (left) here, down (right) on Wayland.
  const int count = static_cast<int>(std::min<std::int64_t>(std::llabs(steps), kMaxStepsPerEvent));
  const int discrete = steps > 0 ? -count : count;
  const std::uint32_t time = now();
  zwlr_virtual_pointer_v1_axis_source(pointer_, WL_POINTER_AXIS_SOURCE_WHEEL);
  zwlr_virtual_pointer_v1_axis_discrete(pointer_, time, axis, wl_fixed_from_double(discrete * kDegreesPerStep),
                                        discrete);
  zwlr_virtual_pointer_v1_frame(pointer_);
}

void WlrootsInput::postScroll(const ScrollEvent& event) {
  // Each axis has its own carry, so leftover vertical pixels never add to a horizontal step.
  wheel(carryVertical_, event.vertical, WL_POINTER_AXIS_VERTICAL_SCROLL);
  wheel(carryHorizontal_, event.horizontal, WL_POINTER_AXIS_HORIZONTAL_SCROLL);
  flush();
}

void WlrootsInput::postKey(const KeyEvent& event) {
  if (!event.text.empty()) {
    // Text is typed in full on the down event and never enters held_, so its up has nothing to
    // release.
    if (!event.down) return;
    const QList<uint> points = QString::fromUtf8(event.text.data(), static_cast<qsizetype>(event.text.size())).toUcs4();
    for (qsizetype i = 0; i < points.size(); ++i) {
      if (points[i] == '\n' && i > 0 && points[i - 1] == '\r') continue;  // CR LF is one Return
      const auto keysym = keysymForCodePoint(static_cast<char32_t>(points[i]));
      const auto stroke = keysym ? strokeFor(*keysym) : std::nullopt;
      // A character without a keysym or a key is skipped, and the rest of the text is still typed.
      if (!stroke) continue;
      if (stroke->shift) key(WlrootsKeymap::kLeftShift, true);
      key(stroke->evdevCode, true);
      key(stroke->evdevCode, false);
      if (stroke->shift) key(WlrootsKeymap::kLeftShift, false);
    }
    flush();
    return;
  }
  // A second down without an up starts over; an up releases what its down pressed.
  if (const auto held = held_.find(event.keyCode); held != held_.end()) {
    key(held->second.code, false);
    for (auto m = held->second.modifiers.rbegin(); m != held->second.modifiers.rend(); ++m) key(*m, false);
    held_.erase(held);
  }
  if (event.down) {
    Held press;
    std::optional<WlrootsKeymap::Stroke> stroke;
    // Only Command alone matches: with Shift added, the event takes the ordinary path below. Super
    // is pressed without further modifiers, and key() reports its mask.
    if (event.keyCode == kMacSpace && (event.flags & kModifierMask) == ModifierFlags::command) {
      stroke = keymap_.find(kKeySuper);
    } else if (const auto keysym = keysymForMacKey(event.keyCode)) {
      stroke = strokeFor(*keysym);
      if (stroke) {
        // Command and Control together still press one Control. Likewise Shift is pressed once,
        // whether the event, the stroke or both ask for it.
        if (event.flags & (ModifierFlags::command | ModifierFlags::control)) press.modifiers.push_back(WlrootsKeymap::kLeftControl);
        if (event.flags & ModifierFlags::option) press.modifiers.push_back(WlrootsKeymap::kLeftAlt);
        if ((event.flags & ModifierFlags::shift) || stroke->shift) press.modifiers.push_back(WlrootsKeymap::kLeftShift);
      }
    }
    if (stroke) {
      press.code = stroke->evdevCode;
      for (std::uint32_t modifier : press.modifiers) key(modifier, true);
      key(press.code, true);
      // Recorded only when something was pressed, so the up of a key without a stroke sends
      // nothing.
      held_[event.keyCode] = press;
    }
  }
  flush();
}

}  // namespace tessline::platform::desktop
