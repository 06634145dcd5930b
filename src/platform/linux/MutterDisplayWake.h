#pragma once

#include <QDBusConnection>

#include <memory>

#include "platform/DisplayWake.h"
#include "platform/linux/MutterLiveSession.h"

namespace tessline::platform::desktop {

// Wakes a GNOME Wayland session's display. With GNOME Shell, its org.freedesktop.ScreenSaver
// does all of it. Under a Mutter without the shell there is none: the monitors are turned on
// through DisplayConfig's PowerSaveMode (read back to be sure), and the idle count restarts with
// a pointer motion of nothing through the running remote-desktop session, which Mutter counts as
// input. True only when one of these really happened. Main loop only; blocking calls of a few
// milliseconds.
class MutterDisplayWake final : public DisplayWake {
 public:
  MutterDisplayWake(QDBusConnection bus, std::shared_ptr<const MutterLiveSession> live)
      : bus_(std::move(bus)), live_(std::move(live)) {}
  bool declareUserActivity(const std::string& activityName) override;

 private:
  bool screenSaverActivity();
  bool monitorsOn();
  bool remoteDesktopActivity();

  QDBusConnection bus_;
  std::shared_ptr<const MutterLiveSession> live_;
};

}  // namespace tessline::platform::desktop
