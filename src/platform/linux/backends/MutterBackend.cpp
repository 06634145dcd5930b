#include "platform/linux/backends/MutterBackend.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include "platform/linux/MutterDesktopDisplays.h"
#include "platform/linux/MutterPlatform.h"
#include "texts/Texts.h"

namespace tessline::platform::desktop {

namespace {

// Asked before the Qt application exists, on a private connection that goes again at once.
bool screenCastOnSessionBus() {
  const QString name = QStringLiteral("tessline-backend-probe");
  bool found = false;
  {
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
    if (bus.isConnected()) {
      auto ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                QStringLiteral("/org/freedesktop/DBus"),
                                                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
      ask << QStringLiteral("org.gnome.Mutter.ScreenCast");
      const QDBusMessage reply = bus.call(ask, QDBus::Block, 2000);
      found = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
              reply.arguments().first().toBool();
    }
  }
  QDBusConnection::disconnectFromBus(name);
  return found;
}

}  // namespace

std::optional<std::string> MutterBackend::compositorUnavailable() const {
  if (!screenCastOnSessionBus()) return std::string(texts::noMutterScreenCast);
  return std::nullopt;
}

Result<Platform> MutterBackend::makePlatform(TlsTrust trust) {
  auto displays = std::make_shared<MutterDesktopDisplays>(QDBusConnection::sessionBus());
  desktopSizeUndo_.emplace(displays);
  return makeMutterPlatform(std::move(trust), displays);
}

}  // namespace tessline::platform::desktop
