/*
 * Asks logind to lock this process's session, and tells beforehand whether something is there to
 * act on it. Construction starts two independent lines of asynchronous questions: askForSession
 * and then askForID fill in sessionID_ over the system bus, while watchLockers keeps lockers_
 * current over the session bus. canLock and lock only read these results, so until the answers
 * arrive canLock is false and lock does nothing.
 */
#include "platform/linux/LogindScreenLock.h"

#include <unistd.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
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

}  // namespace

LogindScreenLock::LogindScreenLock() : LogindScreenLock(QDBusConnection::systemBus(), QDBusConnection::sessionBus()) {}

LogindScreenLock::LogindScreenLock(QDBusConnection systemBus, QDBusConnection sessionBus)
    : systemBus_(std::move(systemBus)), sessionBus_(std::move(sessionBus)) {
  if (systemBus_.isConnected()) askForSession(QStringLiteral("GetSession"), QStringLiteral("auto"), true);
  if (sessionBus_.isConnected()) watchLockers();
}

void LogindScreenLock::watchLockers() {
  // Changes of owner from now on, then each name's owner now: the bus answers in order, so an
  // answer is never older than a change heard before it.
  auto* watcher = new QDBusServiceWatcher(this);
  watcher->setConnection(sessionBus_);
  watcher->setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
  for (const QString& name : screenLockers) watcher->addWatchedService(name);
  connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
          [this](const QString& name, const QString&, const QString& newOwner) {
            // An empty new owner means the name was given up. A handover from one owner to another
            // arrives with a new owner, so the name stays in the set.
            if (newOwner.isEmpty()) lockers_.remove(name);
            else lockers_.insert(name);
          });
  for (const QString& name : screenLockers) {
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    call << name;
    auto* pending = new QDBusPendingCallWatcher(sessionBus_.asyncCall(call), this);
    // Answers and owner changes may both report the same name; insert and remove on a set can be
    // repeated without harm. The name is captured by copy because the handler runs after the loop
    // has ended.
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, name](QDBusPendingCallWatcher* done) {
      done->deleteLater();
      const QDBusPendingReply<bool> reply = *done;
      // A failed question says nothing about the owner, so what the watcher has reported stays.
      if (!reply.isValid()) return;
      if (reply.value()) lockers_.insert(name);
      else lockers_.remove(name);
    });
  }
}

void LogindScreenLock::askForSession(const QString& method, const QVariant& argument, bool fallBack) {
  QDBusMessage call = QDBusMessage::createMethodCall(login1Service, login1Path, login1Manager, method);
  call << argument;
  // Keeps the bus from starting logind just to answer; without it running the call fails and the
  // session stays unknown.
  call.setAutoStartService(false);
  auto* watcher = new QDBusPendingCallWatcher(systemBus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, fallBack](QDBusPendingCallWatcher* done) {
    done->deleteLater();
    const QDBusPendingReply<QDBusObjectPath> reply = *done;
    // The fallback is for a missing path only. Once a path is found, a failure to read its Id is
    // not followed by another question.
    if (reply.isValid() && !reply.value().path().isEmpty()) return askForID(reply.value().path());
    if (fallBack)
      askForSession(QStringLiteral("GetSessionByPID"), QVariant::fromValue(static_cast<uint>(getpid())), false);
  });
}

// LockSession takes the session's Id, not its object path, hence this second step. On an error
// sessionID_ stays empty and canLock stays false.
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

bool LogindScreenLock::canLock() const { return !sessionID_.isEmpty() && !lockers_.isEmpty(); }

// Does not check lockers_: with a known session the request is sent even when canLock is false for
// want of a locker. The reply is not looked at, so the caller does not learn whether the screen
// was locked.
void LogindScreenLock::lock() {
  if (sessionID_.isEmpty() || !systemBus_.isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(login1Service, login1Path, login1Manager, QStringLiteral("LockSession"));
  call << sessionID_;
  call.setAutoStartService(false);
  systemBus_.asyncCall(call);
}

}  // namespace tessline::platform::desktop
