/*
 * Sends a notice to the desktop's notification server over D-Bus in two chained asynchronous
 * calls. The first asks for the server's capabilities, and its reply decides how the body is
 * written in the second, which shows the notice.
 */
#include "platform/linux/DesktopNotifications.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include "platform/linux/LinuxPlatform.h"

namespace tessline::platform::desktop {

namespace {
const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
constexpr int kShowFor = -1;  // the server's own default time
}  // namespace

DesktopNotifications::DesktopNotifications() : DesktopNotifications(QDBusConnection::sessionBus()) {}

DesktopNotifications::DesktopNotifications(QDBusConnection bus) : bus_(std::move(bus)) {}

void DesktopNotifications::notify(const std::string& summary, const std::string& body) {
  if (!bus_.isConnected() || !bus_.interface()) return;
  // Only a running server: asking for the name would start one the user has not.
  if (!bus_.interface()->isServiceRegistered(service)) return;
  const QString summaryText = QString::fromStdString(summary);
  const QString bodyText = QString::fromStdString(body);
  // The handler below captures copies of the connection and texts, not this object, so it can
  // still run after the object is gone.
  QDBusConnection bus = bus_;
  auto* watcher = new QDBusPendingCallWatcher(
      bus.asyncCall(QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetCapabilities"))));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [bus, summaryText, bodyText](QDBusPendingCallWatcher* done) {
    // Deferred because the watcher is still emitting the signal that called this handler.
    done->deleteLater();
    const QDBusPendingReply<QStringList> capabilities = *done;
    // An error reply counts as no markup, so the notice is still sent, with its body unescaped.
    const bool markup = capabilities.isValid() && capabilities.value().contains(QStringLiteral("body-markup"));
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    // The argument order and types are the method's D-Bus signature; 0u replaces no earlier
    // notice. With markup, a body of "a < b" goes out as "a &lt; b".
    call << QString::fromLatin1(applicationClass) << 0u << QString() << summaryText
         << (markup ? bodyText.toHtmlEscaped() : bodyText) << QStringList() << QVariantMap() << kShowFor;
    QDBusConnection(bus).asyncCall(call);
  });
}

}  // namespace tessline::platform::desktop
