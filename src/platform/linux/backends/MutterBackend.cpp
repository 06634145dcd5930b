#include "platform/linux/backends/MutterBackend.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <cstdlib>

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

std::optional<std::string> MutterBackend::unavailable() const {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!wayland || !*wayland) return std::string(texts::noWaylandSession);
  if (!screenCastOnSessionBus()) return std::string(texts::noMutterScreenCast);
  return std::nullopt;
}

void MutterBackend::prepareApplication() const {
  // The host's own windows are the compositor's clients; without a window it needs no display.
  ::setenv("QT_QPA_PLATFORM", "wayland", 0);
}

std::string MutterBackend::desktopName() const {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return wayland ? wayland : "";
}

Result<Platform> MutterBackend::makePlatform(TlsTrust trust) {
  guardian_ = std::make_shared<RestoreGuardian>();
  desktopDisplays_ = std::make_shared<MutterDesktopDisplays>(QDBusConnection::sessionBus());
  desktopDisplays_->journal()->setGuardian(guardian_);
  desktopSizeGuard_.emplace(desktopDisplays_);
  return makeMutterPlatform(std::move(trust), desktopDisplays_);
}

}  // namespace tessline::platform::desktop
