#pragma once

#include <QDBusConnection>

#include "platform/Notifications.h"

namespace tessline::platform::desktop {

// Notices through the desktop's notification server (org.freedesktop.Notifications on the
// session bus). Nothing is shown, and nothing started, when no server holds the name. The text
// is escaped when the server reads markup in bodies, so it always shows as written. Every call
// is asynchronous; answers are not waited for.
class DesktopNotifications final : public Notifications {
 public:
  DesktopNotifications();
  explicit DesktopNotifications(QDBusConnection bus);

  void notify(const std::string& summary, const std::string& body) override;

 private:
  QDBusConnection bus_;
};

}  // namespace tessline::platform::desktop
