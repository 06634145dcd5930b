// LinuxSystemEvents against real buses: the session bus scripts/test starts (screen saver), a
// private bus daemon standing in for the system bus with a scripted logind, and buses that are
// not there at all.
#include "platform/linux/LinuxSystemEvents.h"
#include "support/PrivateBus.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QTimer>

#include "platform/linux/QtLoop.h"

namespace tessline::platform::desktop {
namespace {

using testing::PrivateBus;

using Event = SystemEvents::Event;

const QString screenSaver = QStringLiteral("org.freedesktop.ScreenSaver");
const QString ourSession = QStringLiteral("/org/freedesktop/login1/session/_33");

class SystemEventsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!QCoreApplication::instance()) {
      static int argc = 1;
      static char name[] = "SystemEventsTest";
      static char* argv[] = {name, nullptr};
      new QCoreApplication(argc, argv);  // lives for the whole program, as in the host
    }
  }

  static bool waitFor(const std::function<bool()>& done, double secondsValue = 5) {
    return QtLoop::spinUntil(done, seconds(secondsValue));
  }

  static QDBusConnection absentBus(const char* name) {
    return QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/tessline-bus"),
                                         QString::fromLatin1(name));
  }

  // Takes `name` on the bus, waiting in the queue while another test process holds it (ctest runs
  // them side by side on one session bus).
  static bool ownName(QDBusConnection& connection, const QString& name) {
    QDBusConnectionInterface* bus = connection.interface();
    if (!bus || !bus->registerService(name, QDBusConnectionInterface::QueueService).isValid()) return false;
    return waitFor([&] { return bus->serviceOwner(name).value() == connection.baseService(); }, 60);
  }

  static void sendSignal(QDBusConnection& from, const QString& path, const QString& interface,
                         const QString& name, const QVariantList& arguments = {}) {
    QDBusMessage message = QDBusMessage::createSignal(path, interface, name);
    message.setArguments(arguments);
    ASSERT_TRUE(from.send(message));
  }
};


// logind's Manager as far as the events need it: GetSession and GetSessionByPID.
// and the session's LockedHint, as `lockedAtStart` says.
class Login1Manager final : public QDBusVirtualObject {
 public:
  explicit Login1Manager(bool autoFails, bool lockedAtStart = false)
      : autoFails_(autoFails), lockedAtStart_(lockedAtStart) {}

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.type() != QDBusMessage::MethodCallMessage) return false;
    if (message.path() == ourSession) {
      if (message.member() != u"Get" || message.arguments().value(1).toString() != u"LockedHint") return false;
      ++hintReads;
      connection.send(message.createReply(QVariant::fromValue(QDBusVariant(lockedAtStart_))));
      return true;
    }
    calls.push_back(message.member() + u'(' + message.arguments().value(0).toString() + u')');
    QDBusMessage reply;
    if (message.member() == u"GetSession" && !autoFails_) {
      reply = message.createReply(QVariant::fromValue(QDBusObjectPath(ourSession)));
    } else if (message.member() == u"GetSessionByPID" &&
               message.arguments().value(0).toUInt() == static_cast<uint>(::getpid())) {
      reply = message.createReply(QVariant::fromValue(QDBusObjectPath(ourSession)));
    } else {
      reply = message.createErrorReply(QStringLiteral("org.freedesktop.login1.NoSessionForPID"),
                                       QStringLiteral("no session"));
    }
    connection.send(reply);
    return true;
  }

  QStringList calls;
  // The events ask for the hint after subscribing to the session's signals, on the same
  // connection: once the question is here, the bus routes those signals to them.
  int hintReads = 0;

 private:
  bool autoFails_;
  bool lockedAtStart_;
};

// Each screen saver interface from the owner of its name: the common one and GNOME's.
class ScreenSaverTest : public SystemEventsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ScreenSaverTest, ActivationFromItsOwnerIsHeard) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs the session bus scripts/test starts";
  const QString saver = QString::fromLatin1(GetParam());
  const QString path = u'/' + QString(saver).replace(u'.', u'/');
  QDBusConnection owner = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("saver"));
  QDBusConnection impostor = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("impostor"));
  ASSERT_TRUE(owner.isConnected());
  ASSERT_TRUE(ownName(owner, saver));

  LinuxSystemEvents events(absentBus("no-system"), QDBusConnection::sessionBus());
  int started = 0, locked = 0;
  ObserverToken startToken = events.observe(Event::screenSaverStarted, [&] { ++started; });
  ObserverToken lockToken = events.observe(Event::screenLocked, [&] { ++locked; });

  // Not the name's owner: ignored. The round trip makes sure the bus routed it before the rest.
  sendSignal(impostor, path, saver, QStringLiteral("ActiveChanged"), {true});
  ASSERT_TRUE(impostor.interface()->isServiceRegistered(saver).value());
  // Deactivation is not a start.
  sendSignal(owner, path, saver, QStringLiteral("ActiveChanged"), {false});
  sendSignal(owner, path, saver, QStringLiteral("ActiveChanged"), {true});
  ASSERT_TRUE(waitFor([&] { return started >= 1; }));
  // Desktops publish the interface on different paths.
  sendSignal(owner, QStringLiteral("/ScreenSaver"), saver, QStringLiteral("ActiveChanged"), {true});
  ASSERT_TRUE(waitFor([&] { return started >= 2; }));
  EXPECT_EQ(started, 2);
  EXPECT_EQ(locked, 0);

  // A cancelled observer hears nothing more; a live one shows the signal did arrive.
  startToken.cancel();
  int later = 0;
  ObserverToken laterToken = events.observe(Event::screenSaverStarted, [&] { ++later; });
  sendSignal(owner, path, saver, QStringLiteral("ActiveChanged"), {true});
  ASSERT_TRUE(waitFor([&] { return later == 1; }));
  EXPECT_EQ(started, 2);

  owner.unregisterService(saver);
  QDBusConnection::disconnectFromBus(QStringLiteral("saver"));
  QDBusConnection::disconnectFromBus(QStringLiteral("impostor"));
}

INSTANTIATE_TEST_SUITE_P(Interfaces, ScreenSaverTest,
                         ::testing::Values("org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"),
                         [](const auto& info) {
                           return std::string(info.param).find("gnome") != std::string::npos ? "Gnome" : "Freedesktop";
                         });

TEST_F(SystemEventsTest, ATokenMayOutliveTheEventsThatMadeIt) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs the session bus scripts/test starts";
  QDBusConnection owner = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("saver2"));
  ASSERT_TRUE(ownName(owner, screenSaver));
  ObserverToken outliving;
  int heard = 0;
  {
    LinuxSystemEvents events(absentBus("no-system"), QDBusConnection::sessionBus());
    outliving = events.observe(Event::screenSaverStarted, [&] { ++heard; });
  }
  // The destroyed events took their match off the shared session bus: a signal now reaches no
  // one and must not crash; a fresh instance still hears it.
  LinuxSystemEvents fresh(absentBus("no-system"), QDBusConnection::sessionBus());
  int freshHeard = 0;
  ObserverToken token = fresh.observe(Event::screenSaverStarted, [&] { ++freshHeard; });
  sendSignal(owner, QStringLiteral("/org/freedesktop/ScreenSaver"), screenSaver, QStringLiteral("ActiveChanged"),
             {true});
  ASSERT_TRUE(waitFor([&] { return freshHeard == 1; }));
  EXPECT_EQ(heard, 0);
  outliving.cancel();
  owner.unregisterService(screenSaver);
  QDBusConnection::disconnectFromBus(QStringLiteral("saver2"));
}

class LogindTest : public SystemEventsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LogindTest, LockOfOurSessionAndSleepAreHeard) {
  const bool autoFails = GetParam();
  PrivateBus bus;
  if (!bus.running()) GTEST_SKIP() << "dbus-daemon could not start a private bus";
  QDBusConnection logind = QDBusConnection::connectToBus(bus.address(), QStringLiteral("logind"));
  ASSERT_TRUE(logind.isConnected());
  Login1Manager manager(autoFails);
  ASSERT_TRUE(logind.registerVirtualObject(QStringLiteral("/org/freedesktop/login1"), &manager,
                                          QDBusConnection::SubPath));
  ASSERT_TRUE(logind.registerService(QStringLiteral("org.freedesktop.login1")));

  {
    LinuxSystemEvents events(QDBusConnection::connectToBus(bus.address(), QStringLiteral("system")),
                             absentBus("no-session"));
    int locked = 0, sleeping = 0, saver = 0;
    ObserverToken lockToken = events.observe(Event::screenLocked, [&] { ++locked; });
    ObserverToken sleepToken = events.observe(Event::systemWillSleep, [&] { ++sleeping; });
    ObserverToken saverToken = events.observe(Event::screenSaverStarted, [&] { ++saver; });
    ASSERT_TRUE(waitFor([&] { return events.sessionPath() == ourSession && manager.hintReads == 1; }));
    if (autoFails) {
      EXPECT_EQ(manager.calls, (QStringList{QStringLiteral("GetSession(auto)"),
                                            QStringLiteral("GetSessionByPID(%1)").arg(::getpid())}));
    } else {
      EXPECT_EQ(manager.calls, QStringList{QStringLiteral("GetSession(auto)")});
    }

    const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");
    const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");
    // Another user's session locking is not ours; waking up is not going to sleep.
    sendSignal(logind, QStringLiteral("/org/freedesktop/login1/session/c2"), sessionInterface,
               QStringLiteral("Lock"));
    sendSignal(logind, QStringLiteral("/org/freedesktop/login1"), managerInterface,
               QStringLiteral("PrepareForSleep"), {false});
    sendSignal(logind, ourSession, sessionInterface, QStringLiteral("Lock"));
    sendSignal(logind, QStringLiteral("/org/freedesktop/login1"), managerInterface,
               QStringLiteral("PrepareForSleep"), {true});
    ASSERT_TRUE(waitFor([&] { return locked >= 1 && sleeping >= 1; }));
    EXPECT_EQ(locked, 1);
    EXPECT_EQ(sleeping, 1);
    EXPECT_EQ(saver, 0);
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("system"));
  logind.unregisterObject(QStringLiteral("/org/freedesktop/login1"));
  QDBusConnection::disconnectFromBus(QStringLiteral("logind"));
}

INSTANTIATE_TEST_SUITE_P(SessionLookup, LogindTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ByPIDAfterAutoFails" : "Auto"; });

// GNOME locks without the Lock signal: the session's LockedHint turns true.
class LockedHintTest : public SystemEventsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LockedHintTest, TheHintTurningTrueIsALock) {
  const bool lockedAtStart = GetParam();
  PrivateBus bus;
  if (!bus.running()) GTEST_SKIP() << "dbus-daemon could not start a private bus";
  QDBusConnection logind = QDBusConnection::connectToBus(bus.address(), QStringLiteral("logind-hint"));
  Login1Manager manager(false, lockedAtStart);
  ASSERT_TRUE(logind.registerVirtualObject(QStringLiteral("/org/freedesktop/login1"), &manager,
                                          QDBusConnection::SubPath));
  ASSERT_TRUE(logind.registerService(QStringLiteral("org.freedesktop.login1")));
  {
    LinuxSystemEvents events(QDBusConnection::connectToBus(bus.address(), QStringLiteral("system-hint")),
                             absentBus("no-session"));
    int locked = 0;
    ObserverToken lockToken = events.observe(Event::screenLocked, [&] { ++locked; });
    ASSERT_TRUE(waitFor([&] { return events.sessionPath() == ourSession && manager.hintReads == 1; }));

    const QString session = QStringLiteral("org.freedesktop.login1.Session");
    const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
    const auto hint = [&](const QString& path, const QString& interface, bool value) {
      sendSignal(logind, path, properties, QStringLiteral("PropertiesChanged"),
                 {interface, QVariantMap{{QStringLiteral("LockedHint"), value}}, QStringList()});
    };
    // Another session, another interface, the other property: none is our lock.
    hint(QStringLiteral("/org/freedesktop/login1/session/c2"), session, true);
    hint(ourSession, QStringLiteral("org.freedesktop.login1.User"), true);
    sendSignal(logind, ourSession, properties, QStringLiteral("PropertiesChanged"),
               {session, QVariantMap{{QStringLiteral("Active"), true}}, QStringList()});
    // Unlocking is not a lock; locking is, once; a repeated "locked" is no new lock.
    hint(ourSession, session, false);
    hint(ourSession, session, true);
    hint(ourSession, session, true);
    // A property only invalidated is read afresh.
    hint(ourSession, session, false);
    sendSignal(logind, ourSession, properties, QStringLiteral("PropertiesChanged"),
               {session, QVariantMap(), QStringList{QStringLiteral("LockedHint")}});
    sendSignal(logind, ourSession, session, QStringLiteral("Lock"));
    // The hint's one lock, the Lock signal, and, when the stand-in still reports the session
    // locked as it started, the answer to the invalidation.
    const int expected = lockedAtStart ? 3 : 2;
    ASSERT_TRUE(waitFor([&] { return locked >= expected; }));
    waitFor([] { return false; }, 0.3);  // room for a wrong extra one to show
    EXPECT_EQ(locked, expected);
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("system-hint"));
  logind.unregisterObject(QStringLiteral("/org/freedesktop/login1"));
  QDBusConnection::disconnectFromBus(QStringLiteral("logind-hint"));
}

INSTANTIATE_TEST_SUITE_P(StartingState, LockedHintTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "LockedAtStart" : "UnlockedAtStart"; });

TEST_F(SystemEventsTest, ASystemBusWithoutLogindStaysSilent) {
  PrivateBus bus;
  if (!bus.running()) GTEST_SKIP() << "dbus-daemon could not start a private bus";
  // A bus without logind at all: the session lookup fails, nothing is heard, nothing breaks.
  LinuxSystemEvents events(QDBusConnection::connectToBus(bus.address(), QStringLiteral("bare")),
                           absentBus("no-session"));
  int locked = 0;
  ObserverToken token = events.observe(Event::screenLocked, [&] { ++locked; });
  EXPECT_FALSE(waitFor([&] { return !events.sessionPath().isEmpty(); }, 0.5));
  EXPECT_EQ(locked, 0);
  QDBusConnection::disconnectFromBus(QStringLiteral("bare"));
}

TEST_F(SystemEventsTest, AbsentBusesStaySilent) {
  LinuxSystemEvents events(absentBus("absent-system"), absentBus("absent-session"));
  int heard = 0;
  std::vector<ObserverToken> tokens;
  for (Event event : {Event::screenLocked, Event::screenSaverStarted, Event::systemWillSleep,
                      Event::screenParametersChanged})
    tokens.push_back(events.observe(event, [&] { ++heard; }));
  EXPECT_FALSE(waitFor([&] { return heard > 0; }, 0.3));
  EXPECT_TRUE(events.sessionPath().isEmpty());
}

TEST_F(SystemEventsTest, ProcessBusesWhateverIsThere) {
  // This machine may or may not run a system bus and logind: neither case may fail or block.
  LinuxSystemEvents events;
  int heard = 0;
  ObserverToken token = events.observe(Event::systemWillSleep, [&] { ++heard; });
  EXPECT_FALSE(waitFor([&] { return heard > 0; }, 0.3));
}

TEST_F(SystemEventsTest, QuittingTheApplicationIsHeardOnce) {
  LinuxSystemEvents events(absentBus("absent-system"), absentBus("absent-session"));
  int terminating = 0;
  ObserverToken token = events.observe(Event::applicationWillTerminate, [&] { ++terminating; });
  QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
  QCoreApplication::exec();
  EXPECT_EQ(terminating, 1);
}

}  // namespace
}  // namespace tessline::platform::desktop
