/*
 * Turns signals from logind, screen savers, Qt's screens and the application into events for one
 * list of observers. The constructor subscribes without waiting for logind's session; that is
 * found by chained asynchronous calls, askForSession to watchSession to readLockedHint, each
 * started once the one before has answered. The slots then pass on only the beginning of a lock, a
 * sleep or a screen saver. LockedHint reaches the object both in signals and in answers to its own
 * questions, so a counter tells which of the two is newer.
 */
#include "platform/linux/LinuxSystemEvents.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

namespace tessline::platform::desktop {

namespace {
const QString login1Service = QStringLiteral("org.freedesktop.login1");
const QString login1Path = QStringLiteral("/org/freedesktop/login1");
const QString login1Manager = QStringLiteral("org.freedesktop.login1.Manager");
const QString login1Session = QStringLiteral("org.freedesktop.login1.Session");
const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString lockedHint = QStringLiteral("LockedHint");
// The screen savers that say they started: the common interface, and GNOME's own.
const QString screenSavers[] = {QStringLiteral("org.freedesktop.ScreenSaver"),
                                QStringLiteral("org.gnome.ScreenSaver")};
}  // namespace

LinuxSystemEvents::LinuxSystemEvents()
    : LinuxSystemEvents(QDBusConnection::systemBus(), QDBusConnection::sessionBus()) {}

LinuxSystemEvents::LinuxSystemEvents(QDBusConnection systemBus, QDBusConnection sessionBus)
    : systemBus_(std::move(systemBus)), sessionBus_(std::move(sessionBus)) {
  watchLogind();
  if (sessionBus_.isConnected()) {
    // SLOT signatures are matched as text at run time: a renamed slot or a changed parameter still
    // compiles, but the signal no longer arrives.
    for (const QString& saver : screenSavers)
      sessionBus_.connect(saver, QString(), saver, QStringLiteral("ActiveChanged"), this,
                          SLOT(screenSaverActiveChanged(bool)));
  }
  watchScreens();
  if (QCoreApplication* application = QCoreApplication::instance()) {
    connect(application, &QCoreApplication::aboutToQuit, this,
            [this] { observers_.notify(Event::applicationWillTerminate); });
  }
}

LinuxSystemEvents::~LinuxSystemEvents() {
  // Bus connections are shared by the process: take our signal matches off them.
  if (sessionBus_.isConnected()) {
    // The arguments must repeat those of the constructor's connect, since a subscription is found
    // by comparing them.
    for (const QString& saver : screenSavers)
      sessionBus_.disconnect(saver, QString(), saver, QStringLiteral("ActiveChanged"), this,
                             SLOT(screenSaverActiveChanged(bool)));
  }
  if (systemBus_.isConnected()) {
    systemBus_.disconnect(login1Service, login1Path, login1Manager, QStringLiteral("PrepareForSleep"), this,
                          SLOT(prepareForSleep(bool)));
    // The path is filled in only by watchSession, together with its two subscriptions, so an empty
    // path means there are none to remove.
    if (!sessionPath_.isEmpty()) {
      systemBus_.disconnect(login1Service, sessionPath_, login1Session, QStringLiteral("Lock"), this,
                            SLOT(sessionLocked()));
      systemBus_.disconnect(login1Service, sessionPath_, properties, QStringLiteral("PropertiesChanged"), this,
                            SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
    }
  }
}

ObserverToken LinuxSystemEvents::observe(Event event, Handler handler) {
  return observers_.observe(event, std::move(handler));
}

// PrepareForSleep comes from the Manager, whose path is fixed, so it is subscribed at once. Lock
// and LockedHint belong to a session object, whose path has to be asked for first.
void LinuxSystemEvents::watchLogind() {
  if (!systemBus_.isConnected()) return;
  systemBus_.connect(login1Service, login1Path, login1Manager, QStringLiteral("PrepareForSleep"), this,
                     SLOT(prepareForSleep(bool)));
  // "auto": our own session, or else the user's graphical one.
  askForSession(QStringLiteral("GetSession"), QStringLiteral("auto"), true);
}

// Asks the Manager for a session path and hands a usable one to watchSession. An error or an empty
// path leads to the second question when fallBack is set; that one passes false, so at most two
// questions are asked.
void LinuxSystemEvents::askForSession(const QString& method, const QVariant& argument, bool fallBack) {
  QDBusMessage call = QDBusMessage::createMethodCall(login1Service, login1Path, login1Manager, method);
  call << argument;
  // As a child of this object the watcher is deleted with it, so a late answer cannot reach a
  // destroyed object. Otherwise the handler disposes of it through deleteLater, as it is still
  // emitting the signal at that moment.
  auto* watcher = new QDBusPendingCallWatcher(systemBus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, fallBack](QDBusPendingCallWatcher* done) {
    done->deleteLater();
    const QDBusPendingReply<QDBusObjectPath> reply = *done;
    if (reply.isValid() && !reply.value().path().isEmpty()) {
      watchSession(reply.value().path());
    } else if (fallBack) {
      // The cast matters: the D-Bus type is taken from the QVariant, and GetSessionByPID expects
      // an unsigned 32-bit number, not the signed one getpid gives.
      askForSession(QStringLiteral("GetSessionByPID"), QVariant::fromValue(static_cast<uint>(getpid())), false);
    }
  });
}

// Only the first session found is followed. The path is stored before anything else because
// readLockedHint and the destructor both use it.
void LinuxSystemEvents::watchSession(const QString& path) {
  if (!sessionPath_.isEmpty()) return;
  sessionPath_ = path;
  systemBus_.connect(login1Service, path, login1Session, QStringLiteral("Lock"), this, SLOT(sessionLocked()));
  systemBus_.connect(login1Service, path, properties, QStringLiteral("PropertiesChanged"), this,
                     SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
  // A session already locked when we start is no news; only a change to locked is.
  readLockedHint();
}

// Asks for the current LockedHint, both at the start and after an invalidation. The handler keeps
// the value of hintChanges_ from the time of asking: if it was 0 then and a signal has since made
// it 1, the answer is dropped and the signal's value stays.
void LinuxSystemEvents::readLockedHint() {
  QDBusMessage call = QDBusMessage::createMethodCall(login1Service, sessionPath_, properties, QStringLiteral("Get"));
  call << login1Session << lockedHint;
  auto* watcher = new QDBusPendingCallWatcher(systemBus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, asked = hintChanges_](QDBusPendingCallWatcher* done) {
    done->deleteLater();
    const QDBusPendingReply<QDBusVariant> reply = *done;
    // A change heard since the question was asked is newer than this answer.
    if (!reply.isValid() || hintChanges_ != asked) return;
    const bool locked = reply.value().variant().toBool();
    // Worked out before lockedHint_ is overwritten, as it compares the old value with the new. A
    // session locked from the start answers true while hintKnown_ is false, so nothing is
    // reported; after an unlock, the next lock is.
    const bool turnedLocked = locked && !lockedHint_;
    lockedHint_ = locked;
    // Only an answer asked after an invalidation can report a change; the first one sets the start.
    if (turnedLocked && hintKnown_) observers_.notify(Event::screenLocked);
    hintKnown_ = true;
  });
}

void LinuxSystemEvents::sessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                                 const QStringList& invalidated) {
  // PropertiesChanged covers every interface of the session object, so those of others are
  // ignored.
  if (interface != login1Session) return;
  if (changed.contains(lockedHint)) {
    // Counted even when the value stays the same, since it still makes an answer under way out of
    // date.
    ++hintChanges_;
    const bool locked = changed.value(lockedHint).toBool();
    // Only false to true is reported: the values true, true, false, true give two notifications
    // when the hint was false before.
    const bool turnedLocked = locked && !lockedHint_;
    lockedHint_ = locked;
    hintKnown_ = true;
    if (turnedLocked) observers_.notify(Event::screenLocked);
  } else if (invalidated.contains(lockedHint)) {
    // An invalidation names the property without its value, so it must be read again. Counting
    // first discards an answer to an older question, while the new question records the raised
    // count. Setting hintKnown_ lets the new answer report a lock.
    ++hintChanges_;
    hintKnown_ = true;
    readLockedHint();
  }
}

void LinuxSystemEvents::watchScreens() {
  // The cast gives null for a plain QCoreApplication as well as for none at all; screen changes
  // then stay unheard.
  auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!application) return;
  for (QScreen* screen : QGuiApplication::screens()) watchScreen(screen);
  // A screen plugged in later needs its own watch, or changes to its geometry and scale would be
  // missed.
  connect(application, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
    watchScreen(screen);
    screensChanged();
  });
  connect(application, &QGuiApplication::screenRemoved, this, [this](QScreen*) { screensChanged(); });
  connect(application, &QGuiApplication::primaryScreenChanged, this, [this](QScreen*) { screensChanged(); });
}

void LinuxSystemEvents::watchScreen(QScreen* screen) {
  connect(screen, &QScreen::geometryChanged, this, [this](const QRect&) { screensChanged(); });
  // A new scale: the same pixels, another size in points.
  connect(screen, &QScreen::logicalDotsPerInchChanged, this, [this](qreal) { screensChanged(); });
}

// Folds a burst into one event. If a new monitor raises screenAdded, primaryScreenChanged and
// geometryChanged in one turn, the first queues the timer, the other two return early, and
// observers are told once.
void LinuxSystemEvents::screensChanged() {
  if (screenChangeQueued_) return;
  screenChangeQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    // Cleared before notifying, so that a screen change caused by a handler queues a new
    // notification instead of being swallowed.
    screenChangeQueued_ = false;
    observers_.notify(Event::screenParametersChanged);
  });
}

// Leaves lockedHint_ alone, so one lock can reach observers twice: by this signal and by the hint
// turning true.
void LinuxSystemEvents::sessionLocked() { observers_.notify(Event::screenLocked); }

// logind sends the same signal with false after waking, which is not reported.
void LinuxSystemEvents::prepareForSleep(bool start) {
  if (start) observers_.notify(Event::systemWillSleep);
}

void LinuxSystemEvents::screenSaverActiveChanged(bool active) {
  if (active) observers_.notify(Event::screenSaverStarted);
}

}  // namespace tessline::platform::desktop
