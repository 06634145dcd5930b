#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QSet>
#include <QString>

#include "platform/ScreenLock.h"

namespace tessline::platform::desktop {

// Locks the screen through logind: `LockSession` of this process's session (found with
// GetSession("auto"), else GetSessionByPID, and its Id, asked without waiting when made). logind
// only passes the request on to the screen locker of the session, so locking can be done when the
// session is known and a screen locker owns one of the screen saver names on the session bus
// (org.freedesktop.ScreenSaver, org.gnome.ScreenSaver, org.mate.ScreenSaver,
// org.cinnamon.ScreenSaver, org.xfce.ScreenSaver). A locker that listens to logind without
// owning any such name is not seen.
//
// Main loop only, after the QCoreApplication. Neither call waits on a bus: the session and the
// lockers' names are asked for when the object is made, and the names' owners are followed from
// then on, so `canLock` answers from what the buses said last.
class LogindScreenLock final : public QObject, public ScreenLock {
  Q_OBJECT

 public:
  LogindScreenLock();
  LogindScreenLock(QDBusConnection systemBus, QDBusConnection sessionBus);

  bool canLock() const override;
  void lock() override;

  // The session's Id once found; empty before and without logind.
  QString sessionID() const { return sessionID_; }

 private:
  void askForSession(const QString& method, const QVariant& argument, bool fallBack);
  void askForID(const QString& path);
  void watchLockers();

  QDBusConnection systemBus_;
  QDBusConnection sessionBus_;
  QString sessionID_;
  QSet<QString> lockers_;  // the screen saver names that have an owner
};

}  // namespace tessline::platform::desktop
