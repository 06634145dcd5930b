#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <memory>

#include "platform/Accessibility.h"
#include "platform/PointerLocation.h"
#include "platform/linux/MutterLiveSession.h"

namespace tessline::platform::desktop {

// Input to a GNOME Wayland session needs no permission of its own: only Mutter's remote-desktop
// interface on the session bus. Main loop only.
class MutterAccessibility final : public Accessibility {
 public:
  explicit MutterAccessibility(QDBusConnection bus) : bus_(std::move(bus)) {}
  bool isTrusted() const override {
    return bus_.interface() && bus_.interface()->isServiceRegistered(QStringLiteral("org.gnome.Mutter.RemoteDesktop"));
  }
  void requestTrust() override {}

 private:
  QDBusConnection bus_;
};

// Where the pointer is, as the running recording's cursor metadata says: a Wayland client has no
// other way to learn it. None with no recording running. Main loop only.
class MutterPointerLocation final : public PointerLocation {
 public:
  explicit MutterPointerLocation(std::shared_ptr<const MutterLiveSession> live) : live_(std::move(live)) {}
  std::optional<Point> current() const override { return live_->cursor(); }

 private:
  std::shared_ptr<const MutterLiveSession> live_;
};

}  // namespace tessline::platform::desktop
