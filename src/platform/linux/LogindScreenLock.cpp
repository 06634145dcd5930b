#include "platform/linux/LogindScreenLock.h"

#include <unistd.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace tessline::platform::desktop {
namespace {

const QString login1Service = QStringLiteral("org.freedesktop.login1");
const QString login1Path = QStringLiteral("/org/freedesktop/login1");
const QString login1Manager = QStringLiteral("org.freedesktop.login1.Manager");
const QString screenLockers[] = {
    QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("org.gnome.ScreenSaver"),
    QStringLiteral("org.mate.ScreenSaver"),        QStringLiteral("org.cinnamon.ScreenSaver"),
    QStringLiteral("org.xfce.ScreenSaver"),
};
constexpr int nameTimeoutMilliseconds = 500;

}  // namespace

LogindScreenLock::LogindScreenLock() : LogindScreenLock(QDBusConnection::systemBus(), QDBusConnection::sessionBus()) {}

LogindScreenLock::LogindScreenLock(QDBusConnection systemBus, QDBusConnection sessionBus)
    : systemBus_(std::move(systemBus)), sessionBus_(std::move(sessionBus)) {
  if (systemBus_.isConnected()) askForSession(QStringLiteral("GetSession"), QStringLiteral("auto"), true);
}

void LogindScreenLock::askForSession(const QString& method, const QVariant& argument, bool fallBack) {
  QDBusMessage call = QDBusMessage::createMethodCall(login1Service, login1Path, login1Manager, method);
  call << argument;
  call.setAutoStartService(false);
  auto* watcher = new QDBusPendingCallWatcher(systemBus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, fallBack](QDBusPendingCallWatcher* done) {
    done->deleteLater();
    const QDBusPendingReply<QDBusObjectPath> reply = *done;
    if (reply.isValid() && !reply.value().path().isEmpty()) return askForID(reply.value().path());
    if (fallBack)
      askForSession(QStringLiteral("GetSessionByPID"), QVariant::fromValue(static_cast<uint>(getpid())), false);
  });
}

void LogindScreenLock::askForID(const QString& path) {
  QDBusMessage call = QDBusMessage::createMethodCall(login1Service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("Get"));
  call << QStringLiteral("org.freedesktop.login1.Session") << QStringLiteral("Id");
  call.setAutoStartService(false);
  auto* watcher = new QDBusPendingCallWatcher(systemBus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
    done->deleteLater();
    const QDBusPendingReply<QDBusVariant> reply = *done;
    if (reply.isValid()) sessionID_ = reply.value().variant().toString();
  });
}

bool LogindScreenLock::canLock() const {
  if (sessionID_.isEmpty() || !sessionBus_.isConnected()) return false;
  for (const QString& name : screenLockers) {
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    call << name;
    const QDBusMessage reply = sessionBus_.call(call, QDBus::Block, nameTimeoutMilliseconds);
    if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool()) return true;
  }
  return false;
}

void LogindScreenLock::lock() {
  if (sessionID_.isEmpty() || !systemBus_.isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(login1Service, login1Path, login1Manager, QStringLiteral("LockSession"));
  call << sessionID_;
  call.setAutoStartService(false);
  systemBus_.asyncCall(call);
}

}  // namespace tessline::platform::desktop
