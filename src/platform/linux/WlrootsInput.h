#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/InputInjector.h"
#include "platform/Result.h"
#include "platform/linux/WlrootsKeymap.h"

struct zwlr_virtual_pointer_v1;
struct zwp_virtual_keyboard_v1;

namespace tessline::platform::desktop {

class WlrootsConnection;

// Posts the core's Mac-described events to a wlroots compositor through a virtual pointer
// (zwlr_virtual_pointer_v1) and a virtual keyboard (zwp_virtual_keyboard_v1) on a connection of
// its own.
//
// Pointer: global display points are the compositor's layout coordinates from the first
// output's top-left corner, sent as absolute motion over the layout's bounding box. Left is
// BTN_LEFT, right BTN_RIGHT; the click state is not sent (clients count double clicks by time).
//
// Keys: the keyboard carries its own mapping (WlrootsKeymap: the US layout on evdev codes); the
// Mac key code becomes its keysym (MacKeyMap) and the key that makes it, with Shift when only the
// shifted level does. Command and Control → Control, Option → Alt, Shift → Shift, held around
// that one key; Command+Space → the Super key alone, as on X11.
//
// Text: a key-down event with text types it, one code point after another; a character the
// layout lacks goes through a spare key of the keyboard's own mapping, which is sent again
// first. The compositor hands the new mapping to clients before the key, so no pause is needed,
// and the desktop's own keyboards never see it.
//
// Scroll: pixels become wheel steps of `pixelsPerWheelClick`, as on X11, each a discrete axis
// step of 15 (a wheel's usual angle); what is left over is carried into the next event.
//
// On a desktop without input devices of its own, the virtual ones are the seat's first pointer
// and keyboard: clients that are already running take them up a moment later, and miss what
// arrives before (the injector is made when the host starts, long before any viewer's event).
//
// Main loop only. Keys it holds are released at destruction.
class WlrootsInput final : public InputInjector {
 public:
  static constexpr int pixelsPerWheelClick = 48;

  // `display` as WAYLAND_DISPLAY takes it; empty: $WAYLAND_DISPLAY. Fails without the compositor
  // or without its virtual pointer and keyboard.
  static Result<std::unique_ptr<WlrootsInput>> open(const std::string& display);
  ~WlrootsInput() override;
  WlrootsInput(const WlrootsInput&) = delete;
  WlrootsInput& operator=(const WlrootsInput&) = delete;

  void postMouse(const MouseEvent& event) override;
  void postScroll(const ScrollEvent& event) override;
  void postKey(const KeyEvent& event) override;

  // A pointer motion of no distance: nothing moves, but the compositor counts it as activity on
  // the seat, so its idle timers (and those of idle clients such as swayidle) start again.
  // False once the connection has failed.
  bool nudge();

  // Where the last pointer event put the pointer (global display points); none before the first.
  // A Wayland client cannot read the pointer's place, so this is the host's best knowledge.
  std::optional<Point> lastLocation() const { return lastLocation_; }

 private:
  struct Held {
    std::uint32_t code = 0;
    std::vector<std::uint32_t> modifiers;
  };

  WlrootsInput(std::unique_ptr<WlrootsConnection> connection, WlrootsKeymap keymap);
  bool sendKeymap();
  std::optional<WlrootsKeymap::Stroke> strokeFor(std::uint32_t keysym);
  void key(std::uint32_t code, bool down);
  void wheel(std::int64_t& carry, std::int32_t pixels, std::uint32_t axis);
  void flush();

  std::unique_ptr<WlrootsConnection> connection_;
  WlrootsKeymap keymap_;
  zwlr_virtual_pointer_v1* pointer_ = nullptr;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
  std::map<std::uint16_t, Held> held_;  // by Mac key code
  std::optional<Point> lastLocation_;
  std::uint32_t modifiers_ = 0;  // the depressed modifiers' mask, as last told
  std::int64_t carryVertical_ = 0, carryHorizontal_ = 0;
};

}  // namespace tessline::platform::desktop
