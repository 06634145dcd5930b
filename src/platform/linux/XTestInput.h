#pragma once

#include <memory>
#include <string>

#include "platform/InputInjector.h"
#include "platform/MainLoop.h"
#include "platform/Result.h"

namespace tessline::platform::desktop {

class RestoreGuardian;
class X11PixelScale;

// Posts the core's Mac-described events to one X display through XTest, on its own connection.
//
// Pointer: global display points become root-window pixels as X11Displays counts them (from the
// main monitor's top-left corner, the desktop's scale as X11PixelScale has it at each event;
// X11GlobalSpace), rounded down. Left is button 1, right button 3. The click state is not sent: X clients
// count a double click from the time between two clicks, and the viewer's second click follows
// the first at once.
//
// Keys: the Mac key code becomes its X keysym (MacKeyMap) and the keycode that makes it, with
// Shift when only the shifted level does (other layouts); a keysym the keyboard lacks goes
// through a spare keycode as text does. The flags become modifiers held around that one key:
// Command and Control → Control (so ⌘C copies, ⌘V pastes, ⌘Z undoes and ⌘= zooms, as the
// viewer means), Option → Alt, Shift → Shift. Command+Space, the Mac's Spotlight, becomes the
// Super key alone, which opens the desktop's launcher and search.
//
// Text: a key-down event with text types it, one code point after another, each through a spare
// keycode (one that has no keysym) mapped to the character's keysym with XChangeKeyboardMapping;
// its key-up types nothing. Xlib clients apply a mapping change when they get round to its
// notification, and lose one that arrives while they still fetch the previous change: so a fresh
// mapping is pressed only `mappingSettle` after it was made, changes are that far apart, and
// the events posted after it wait with it (events always reach X in the order posted). The spare
// keycodes keep their characters until `spareKeyHold` after the last use (restoring at once
// would make clients look up nothing), then get their empty mapping back; at destruction too.
// A keycode is reused for another character only after every other spare keycode has been.
//
// Scroll: pixels become wheel clicks of `pixelsPerWheelClick` (buttons 4 up, 5 down, 6 left,
// 7 right); what is left over on each axis is carried into the next event.
//
// Main loop only. Destroy it on the loop's thread; the loop must outlive it. Events still waiting
// at destruction are dropped; keys it holds are released.
class XTestInput final : public InputInjector {
 public:
  static constexpr int pixelsPerWheelClick = 48;
  static constexpr Duration spareKeyHold = seconds(1);
  static constexpr Duration mappingSettle = seconds(0.02);

  // `displayName` as for XOpenDisplay; empty: $DISPLAY. Fails without the display or without XTest.
  // `scale` is the screen's scale source; without one it opens its own. `guardian`, when given,
  // hears of every spare keycode borrowed before the mapping changes, so that the mapping comes
  // back also when this process is killed.
  static Result<std::unique_ptr<XTestInput>> open(std::shared_ptr<MainLoop> loop,
                                                   const std::string& displayName = {},
                                                   std::shared_ptr<const X11PixelScale> scale = nullptr,
                                                   std::shared_ptr<RestoreGuardian> guardian = nullptr);
  ~XTestInput() override;
  XTestInput(const XTestInput&) = delete;
  XTestInput& operator=(const XTestInput&) = delete;

  void postMouse(const MouseEvent& event) override;
  void postScroll(const ScrollEvent& event) override;
  void postKey(const KeyEvent& event) override;

 private:
  struct State;
  explicit XTestInput(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;  // shared with the restore timer, which holds it weakly
};

}  // namespace tessline::platform::desktop
