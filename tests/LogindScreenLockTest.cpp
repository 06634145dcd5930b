// LogindScreenLock against the stand-in logind on a private system bus, with and without a screen
// locker on a private session bus: it can lock exactly when both are there, and its lock is
// logind's LockSession for this session.
#include "platform/linux/LogindScreenLock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>

#include <signal.h>

#include <chrono>

#include "platform/linux/QtLoop.h"
#include "support/DesktopServices.h"

namespace tessline::platform::desktop {
namespace {

using tessline::testing::DesktopServicesStandIn;
using tessline::testing::PrivateBus;

class LogindScreenLockTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!QCoreApplication::instance()) {
      static int argc = 1;
      static char name[] = "LogindScreenLockTest";
      static char* argv[] = {name, nullptr};
      new QCoreApplication(argc, argv);
    }
  }
  void SetUp() override {
    if (!systemBus.running() || !sessionBus.running()) GTEST_SKIP() << "dbus-daemon could not start a private bus";
  }
  void TearDown() override {
    QDBusConnection::disconnectFromBus(QStringLiteral("lock-system"));
    QDBusConnection::disconnectFromBus(QStringLiteral("lock-session"));
  }
  QDBusConnection connect(const PrivateBus& bus, const char* name) {
    return QDBusConnection::connectToBus(QString::fromStdString(bus.address()), QString::fromLatin1(name));
  }
  // Spins the loop until the stand-in says a line starting with `prefix`.
  bool heard(DesktopServicesStandIn& standIn, const std::string& prefix, double limit = 5) {
    return QtLoop::spinUntil([&] { return standIn.waitFor(prefix, std::chrono::milliseconds(0)).has_value(); },
                             seconds(limit));
  }

  PrivateBus systemBus;
  PrivateBus sessionBus;
};

TEST_F(LogindScreenLockTest, LocksThisSessionThroughLogindWhenALockerListens) {
  DesktopServicesStandIn standIn({systemBus.address(), sessionBus.address()});
  ASSERT_TRUE(standIn.ready()) << standIn.transcript();
  LogindScreenLock lock(connect(systemBus, "lock-system"), connect(sessionBus, "lock-session"));
  ASSERT_TRUE(QtLoop::spinUntil([&] { return lock.sessionID() == u"3"; }, seconds(5))) << standIn.transcript();
  EXPECT_TRUE(QtLoop::spinUntil([&] { return lock.canLock(); }, seconds(5)));
  lock.lock();
  EXPECT_TRUE(heard(standIn, "LockSession 3")) << standIn.transcript();
}

TEST_F(LogindScreenLockTest, WithoutALockerOrWithoutLogindItCannotLock) {
  {
    // logind there, nothing on the session bus that would act on its request.
    DesktopServicesStandIn standIn({systemBus.address(), {}});
    ASSERT_TRUE(standIn.ready()) << standIn.transcript();
    LogindScreenLock lock(connect(systemBus, "lock-system"), connect(sessionBus, "lock-session"));
    ASSERT_TRUE(QtLoop::spinUntil([&] { return lock.sessionID() == u"3"; }, seconds(5)));
    EXPECT_FALSE(lock.canLock());
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("lock-system"));
  QDBusConnection::disconnectFromBus(QStringLiteral("lock-session"));
  {
    // A locker, but no logind: no session to lock, and asking does nothing.
    DesktopServicesStandIn standIn({systemBus.address(), sessionBus.address(), false});
    ASSERT_TRUE(standIn.ready()) << standIn.transcript();
    LogindScreenLock lock(connect(systemBus, "lock-system"), connect(sessionBus, "lock-session"));
    QtLoop::spinUntil([] { return false; }, seconds(0.3));
    EXPECT_TRUE(lock.sessionID().isEmpty());
    EXPECT_FALSE(lock.canLock());
    lock.lock();
    EXPECT_FALSE(heard(standIn, "LockSession", 0.3));
  }
}

TEST_F(LogindScreenLockTest, FollowsTheLockersAndAnswersWithoutWaitingOnTheBus) {
  DesktopServicesStandIn standIn({systemBus.address(), {}});
  ASSERT_TRUE(standIn.ready()) << standIn.transcript();
  LogindScreenLock lock(connect(systemBus, "lock-system"), connect(sessionBus, "lock-session"));
  ASSERT_TRUE(QtLoop::spinUntil([&] { return lock.sessionID() == u"3"; }, seconds(5)));
  EXPECT_FALSE(lock.canLock());

  // A screen locker starts after us: it is seen.
  {
    QDBusConnection locker = connect(sessionBus, "lock-locker");
    ASSERT_TRUE(locker.registerService(QStringLiteral("org.xfce.ScreenSaver")));
    EXPECT_TRUE(QtLoop::spinUntil([&] { return lock.canLock(); }, seconds(5)));

    // The session bus stops answering (a stalled daemon): the answer is what it said last, at
    // once, where a question would wait for its time-out on the main loop.
    ASSERT_EQ(::kill(sessionBus.pid(), SIGSTOP), 0);
    const auto asked = std::chrono::steady_clock::now();
    const bool can = lock.canLock();
    const auto took = std::chrono::steady_clock::now() - asked;
    ::kill(sessionBus.pid(), SIGCONT);
    EXPECT_TRUE(can);
    EXPECT_LT(took, std::chrono::seconds(1));

    // The locker goes: nothing would act on logind's request any more.
    ASSERT_TRUE(locker.unregisterService(QStringLiteral("org.xfce.ScreenSaver")));
    EXPECT_TRUE(QtLoop::spinUntil([&] { return !lock.canLock(); }, seconds(5)));
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("lock-locker"));
}

}  // namespace
}  // namespace tessline::platform::desktop
