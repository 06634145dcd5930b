/*
 * Carries out a viewer's input events by posting mouse, scroll and key events and by placing a
 * laser panel. Everything enters through handle, which checks permission, numbers and display
 * once, so the private methods rely on finite values and bounds larger than one point. An optional
 * drag location is the drag's whole state: moves, clicks and the safety timer all consult it. Two
 * timers, one for the drag and one for the laser, undo what a silent viewer leaves behind.
 */
#include "control/RemoteControl.h"

#include <algorithm>
#include <cmath>

#include "control/Graphemes.h"
#include "control/LaserMark.h"

namespace tessline::control {
namespace {

using platform::InputInjector;
using MouseType = InputInjector::MouseType;

constexpr platform::Duration kDragTimeout = platform::seconds(15);
constexpr platform::Duration kLaserTimeout = platform::seconds(3);
constexpr double kScrollLimit = 1500;
constexpr std::size_t kMaxTypedCharacters = 300;
constexpr std::size_t kMaxCharacterUnits = 20;  // UTF-16 code units of one typed character

// The Mac's ANSI virtual key codes of the keys the viewer's actions press.
namespace KeyCode {
constexpr std::uint16_t z = 6, c = 8, v = 9, equal = 24, minus = 27, enter = 36, tab = 48, space = 49,
                        backspace = 51, escape = 53, left = 123, right = 124, down = 125, up = 126;
}  // namespace KeyCode

double clampUnit(double value) { return std::clamp(value, 0.0, 1.0); }

// Raised to at least the minimum, then lowered to at most the last point inside.
Point clampInto(Rect bounds, Point point) {
  // On a display 1512 wide starting at 0, x ends up within 0 to 1511; the far edge itself already
  // lies outside.
  return {std::min(std::max(point.x, bounds.minX()), bounds.maxX() - 1),
          std::min(std::max(point.y, bounds.minY()), bounds.maxY() - 1)};
}

Point absolutePoint(Rect bounds, double x, double y) {
  // Scaling by the size less one makes 1 land on the last point: 1512 wide gives 1511, and 0.5
  // gives 755.5.
  return {bounds.minX() + clampUnit(x) * (bounds.width - 1), bounds.minY() + clampUnit(y) * (bounds.height - 1)};
}

std::int32_t wheelValue(double pixels) {
  // Clamping comes before the cast, since converting a value such as 1e12 to a 32-bit integer is
  // undefined. Truncation goes toward zero: -12.7 becomes -12.
  return static_cast<std::int32_t>(std::trunc(std::clamp(pixels, -kScrollLimit, kScrollLimit)));
}

}  // namespace

std::shared_ptr<RemoteControl> RemoteControl::create(const platform::Platform& platform) {
  // The constructor is private, so make_shared cannot reach it. Shared ownership is required,
  // because the timers use weak_from_this.
  return std::shared_ptr<RemoteControl>(new RemoteControl(platform));
}

RemoteControl::RemoteControl(const platform::Platform& platform)
    : loop_(platform.loop),
      accessibility_(platform.accessibility),
      input_(platform.input),
      pointerLocation_(platform.pointerLocation),
      displays_(platform.displays),
      panels_(platform.panels) {}

RemoteControl::~RemoteControl() {
  // Only the timers are stopped here. No button release is posted, so a drag has to be ended with
  // endDrag before the last reference goes.
  expiry_.cancel();
  dragExpiry_.cancel();
}

std::optional<KeyPress> RemoteControl::keyPressFor(Action action) {
  constexpr auto command = platform::ModifierFlags::command;
  switch (action) {
    case Action::escape: return KeyPress{KeyCode::escape, 0};
    case Action::enter: return KeyPress{KeyCode::enter, 0};
    case Action::backspace: return KeyPress{KeyCode::backspace, 0};
    case Action::tab: return KeyPress{KeyCode::tab, 0};
    case Action::left: return KeyPress{KeyCode::left, 0};
    case Action::right: return KeyPress{KeyCode::right, 0};
    case Action::up: return KeyPress{KeyCode::up, 0};
    case Action::down: return KeyPress{KeyCode::down, 0};
    case Action::undo: return KeyPress{KeyCode::z, command};
    case Action::copy: return KeyPress{KeyCode::c, command};
    case Action::paste: return KeyPress{KeyCode::v, command};
    case Action::spotlight: return KeyPress{KeyCode::space, command};
    case Action::zoomIn: return KeyPress{KeyCode::equal, command};
    case Action::zoomOut: return KeyPress{KeyCode::minus, command};
    default: return std::nullopt;
  }
}

void RemoteControl::handle(const protocol::InputEvent& event, DisplayID display) {
  const auto& [action, x, y, text] = event;
  // Comes before every check, so a pressed button can still be released after the permission is
  // withdrawn or the display is gone.
  if (action == Action::dragEnd) {
    endDrag();
    return;
  }
  if (!accessibility_->isTrusted()) return;
  // NaN would pass through the clamps below unchanged. The check covers all remaining actions,
  // even those that ignore x and y.
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  const auto bounds = displays_->bounds(display);
  // Written as a negated comparison so that a NaN size is refused too.
  if (!bounds || !(bounds->width > 1) || !(bounds->height > 1)) return;
  const Point pointer = pointerLocation_->current().value_or(
      Point{bounds->minX() + bounds->width / 2, bounds->minY() + bounds->height / 2});

  switch (action) {
    case Action::click:
      // Releases a held button first; otherwise this click's press would arrive while the button
      // is still down.
      endDrag();
      click(absolutePoint(*bounds, x, y), MouseType::leftDown, MouseType::leftUp, 0, 1);
      break;
    case Action::secondaryClick:
      endDrag();
      click(absolutePoint(*bounds, x, y), MouseType::rightDown, MouseType::rightUp, 1, 1);
      break;
    case Action::pointerClick:
      endDrag();
      click(clampInto(*bounds, pointer), MouseType::leftDown, MouseType::leftUp, 0, 1);
      break;
    case Action::pointerSecondClick:
      endDrag();
      // Posts just the second press and release of a double click, marked by click state 2.
      click(clampInto(*bounds, pointer), MouseType::leftDown, MouseType::leftUp, 0, 2);
      break;
    case Action::pointerSecondary:
      endDrag();
      click(clampInto(*bounds, pointer), MouseType::rightDown, MouseType::rightUp, 1, 1);
      break;
    case Action::dragStart:
      // A repeated start is ignored entirely: it neither presses again nor extends the timer.
      if (!dragLocation_) startDrag(clampInto(*bounds, pointer));
      break;
    case Action::dragRenew:
      renewDragExpiry();
      break;
    case Action::dragEnd:  // handled above, before the preconditions
      break;
    case Action::move:
      move(*bounds, pointer, x, y);
      break;
    case Action::scroll:
      scroll(x, y);
      break;
    case Action::laserPoint:
      showLaser(display, x, y);
      break;
    case Action::laserOff:
      hideLaser();
      break;
    case Action::text:
      type(text);
      break;
    default:
      if (const auto key = keyPressFor(action)) press(*key);
      break;
  }
}

void RemoteControl::click(Point at, MouseType down, MouseType up, int button, int clickState) {
  input_->postMouse({down, at, button, clickState});
  input_->postMouse({up, at, button, clickState});
}

void RemoteControl::startDrag(Point at) {
  input_->postMouse({MouseType::leftDown, at, 0, 1});
  // Must be set before the renewal, which does nothing when no drag is in progress.
  dragLocation_ = at;
  renewDragExpiry();
}

void RemoteControl::move(Rect bounds, Point pointer, double x, double y) {
  // A drag continues from its own last location, so a differing pointer reading cannot make it
  // jump.
  const Point base = dragLocation_.value_or(pointer);
  // One event moves by at most a full display size: from x = 100, 0.25 of 1512 leads to 478.
  const Point moved{base.x + bounds.width * std::clamp(x, -1.0, 1.0),
                    base.y + bounds.height * std::clamp(y, -1.0, 1.0)};
  const Point at = clampInto(bounds, moved);
  if (dragLocation_) {
    dragLocation_ = at;
    input_->postMouse({MouseType::leftDragged, at, 0, std::nullopt});
  } else {
    input_->postMouse({MouseType::moved, at, 0, std::nullopt});
  }
}

// The wheel event takes the vertical amount first, hence y before x.
void RemoteControl::scroll(double x, double y) { input_->postScroll({wheelValue(y), wheelValue(x)}); }

void RemoteControl::type(const std::string& text) {
  if (text.empty()) return;
  // The limit applies before the skip below, so over-long characters count toward the 300.
  for (const auto& character : graphemeClusters(text, kMaxTypedCharacters)) {
    if (utf16Length(character) > kMaxCharacterUnits) continue;
    // The character travels in the text field; the key code stays 0 whatever is typed.
    input_->postKey({0, true, 0, character});
    input_->postKey({0, false, 0, character});
  }
}

void RemoteControl::press(KeyPress key) {
  input_->postKey({key.keyCode, true, key.flags, {}});
  input_->postKey({key.keyCode, false, key.flags, {}});
}

void RemoteControl::renewDragExpiry() {
  if (!dragLocation_) return;
  dragExpiry_.cancel();
  dragExpiry_ = loop_->after(kDragTimeout, [weak = weak_from_this()] {
    if (const auto self = weak.lock()) self->endDrag();
  });
}

void RemoteControl::endDrag() {
  // Also reached from the drag timer itself and without a drag, so it has to work in any state.
  dragExpiry_.cancel();
  dragExpiry_ = {};
  if (!dragLocation_) return;
  const Point at = *dragLocation_;
  // Cleared before the release is posted; a further call then returns early and the button goes up
  // once.
  dragLocation_.reset();
  input_->postMouse({MouseType::leftUp, at, 0, std::nullopt});
}

void RemoteControl::showLaser(DisplayID display, double x, double y) {
  std::optional<Rect> frame;
  // Placement needs the frame from the screens list, whose y axis differs from that of the bounds
  // handle checked. A display can have bounds and still be absent here.
  for (const auto& screen : displays_->screens())
    if (screen.displayID == display) {
      frame = screen.frame;
      break;
    }
  if (!frame) {
    hideLaser();
    return;
  }
  if (!laser_) laser_ = panels_->makeLaserPanel(LaserMark::panel());
  // Without a panel nothing is shown and no timer starts; the next point tries again.
  if (!laser_) return;

  // The screens list has y growing upward, so y = 0 (the top) is the frame's far end.
  const double side = LaserMark::panelSide;
  // The panel slides within the frame less its own side, so it never sticks out. On a 1512 by 982
  // screen at the origin, (0.5, 0.25) gives x = 1488 * 0.5 = 744 and y = 958 * 0.75 = 718.5.
  laser_->show({frame->minX() + (frame->width - side) * clampUnit(x),
                frame->minY() + (frame->height - side) * (1 - clampUnit(y)), side, side});

  expiry_.cancel();
  expiry_ = loop_->after(kLaserTimeout, [weak = weak_from_this()] {
    if (const auto self = weak.lock()) self->hideLaser();
  });
}

void RemoteControl::hideLaser() {
  expiry_.cancel();
  if (laser_) laser_->hide();
}

}  // namespace tessline::control
