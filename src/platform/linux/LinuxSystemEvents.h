#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include "platform/SystemEventObservers.h"
#include "platform/SystemEvents.h"

class QDBusPendingCallWatcher;
class QScreen;

namespace tessline::platform::desktop {

// The session guards' notifications on a Linux desktop, each from the nearest source:
// - screenLocked: logind's `Lock` signal on this process's session object (found with
//   GetSession("auto"), else GetSessionByPID), and that session's `LockedHint` turning true
//   (PropertiesChanged, which is how GNOME reports its lock), on the system bus;
// - systemWillSleep: logind's `PrepareForSleep(true)` on the Manager, on the system bus;
// - screenSaverStarted: `ActiveChanged(true)` of `org.freedesktop.ScreenSaver` (KDE, Xfce and
//   others) or of `org.gnome.ScreenSaver` (GNOME), each from the owner of that name, on the
//   session bus (any object path: desktops differ);
// - screenParametersChanged: Qt's screen list and each screen's geometry (screenAdded,
//   screenRemoved, primaryScreenChanged, QScreen::geometryChanged), needing a QGuiApplication.
//   The signals of one reconfiguration (often several) are folded into one notification, given
//   on the next turn of the event loop;
// - applicationWillTerminate: QCoreApplication::aboutToQuit.
// A bus that is not there, a logind without our session, or no QGuiApplication leaves that
// source silent. Construct and use on the main thread, after the QCoreApplication; handlers run
// from Qt's event loop.
class LinuxSystemEvents final : public QObject, public SystemEvents {
  Q_OBJECT

 public:
  // The process's system and session buses.
  LinuxSystemEvents();
  // Given buses (a private stand-in, or a disconnected one).
  LinuxSystemEvents(QDBusConnection systemBus, QDBusConnection sessionBus);
  ~LinuxSystemEvents() override;

  ObserverToken observe(Event event, Handler handler) override;

  // The logind session whose Lock is heard, once found; empty before (and without logind).
  QString sessionPath() const { return sessionPath_; }

 private slots:
  void sessionLocked();
  void sessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                const QStringList& invalidated);
  void prepareForSleep(bool start);
  void screenSaverActiveChanged(bool active);

 private:
  void watchLogind();
  void askForSession(const QString& method, const QVariant& argument, bool fallBack);
  void watchSession(const QString& path);
  void readLockedHint();
  void watchScreens();
  void watchScreen(QScreen* screen);
  void screensChanged();

  QDBusConnection systemBus_;
  QDBusConnection sessionBus_;
  QString sessionPath_;
  bool screenChangeQueued_ = false;
  // The session's LockedHint as last heard, and whether it has been heard at all.
  bool lockedHint_ = false;
  bool hintKnown_ = false;
  unsigned hintChanges_ = 0;  // PropertiesChanged naming LockedHint, heard so far
  SystemEventObservers observers_;
};

}  // namespace tessline::platform::desktop
