#pragma once

#include <QDBusConnection>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <QDBusMessage>
#include <QString>

#include <deque>

#include "platform/InputInjector.h"
#include "platform/MainLoop.h"
#include "platform/linux/MutterLiveSession.h"

namespace tessline::platform::desktop {

// Input to a GNOME Wayland session through the remote-desktop session of the running recording
// (MutterLiveSession): with no recording running, events are dropped.
//
// Pointer: absolute positions in the recorded stream's coordinates; buttons as evdev codes.
// Scroll: `NotifyPointerAxis` in its own units, 10.0 a wheel step and positive meaning down or
// right, a step being `pixelsPerWheelStep` of the host's scroll pixels (the X11 injector's wheel
// click). Keys: the Mac key's keysym found on the US layout's keys and pressed as that key's
// evdev code, so that shortcuts land on the same physical keys whatever the session's layout.
// Text: each character as a keysym (`NotifyKeyboardKeysym`); Mutter types it only when the
// session's current layout has it, and a character the layout lacks is lost.
//
// Mutter makes a session's virtual pointer at its first absolute motion, and a Wayland client
// binds a pointer only when the seat then offers one: what follows that first motion at once
// (the click it leads) would reach no window. So after the first motion of each recording the
// events wait `pointerSettle`, then go in the order posted.
//
// Main loop only; the loop outlives it. Calls go out on the bus in the order posted, without
// waiting for answers; keys still held at destruction are released.
class MutterInput final : public InputInjector {
 public:
  static constexpr int pixelsPerWheelStep = 48;
  static constexpr double axisUnitsPerStep = 10.0;
  static constexpr Duration pointerSettle = seconds(0.3);

  MutterInput(MainLoop& loop, QDBusConnection bus, std::shared_ptr<const MutterLiveSession> live);
  ~MutterInput() override;
  MutterInput(const MutterInput&) = delete;
  MutterInput& operator=(const MutterInput&) = delete;

  void postMouse(const MouseEvent& event) override;
  void postScroll(const ScrollEvent& event) override;
  void postKey(const KeyEvent& event) override;

  // The evdev code of the US layout's key that types `keysym` (at its first or second level),
  // and whether that is the second (Shift) level. None when no key of the layout types it.
  struct Stroke {
    std::uint32_t evdevCode = 0;
    bool shift = false;
    bool operator==(const Stroke&) const = default;
  };
  static std::optional<Stroke> usKeyFor(std::uint32_t keysym);

 private:
  void call(const char* method, const QList<QVariant>& arguments);
  void flush();
  void keycode(std::uint32_t code, bool pressed);
  void keyUp(std::uint16_t macCode);

  MainLoop& loop_;
  QDBusConnection bus_;
  std::shared_ptr<const MutterLiveSession> live_;
  QString movedIn_;                  // the stream whose first motion was sent
  std::deque<QDBusMessage> heldBack_;  // while the first motion settles
  TaskHandle settle_;
  std::map<std::uint16_t, std::vector<std::uint32_t>> held_;  // by Mac key code: evdev codes, in press order
};

}  // namespace tessline::platform::desktop
