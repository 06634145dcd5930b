// Waking the display of a GNOME session without GNOME Shell (no screen saver on the bus), against
// a real headless Mutter: the monitors' power mode as Mutter reads it back, and Mutter's own idle
// count, which input through a remote-desktop session restarts.
#include "platform/linux/MutterDisplayWake.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include <chrono>
#include <memory>
#include <thread>

#include "support/DesktopServices.h"
#include "support/HeadlessMutter.h"

namespace tessline::platform::desktop {
namespace {

using namespace std::chrono_literals;

class MutterDisplayWakeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "MutterDisplayWakeTest";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);  // lives for the whole program
  }
  void TearDown() override { QDBusConnection::disconnectFromBus(QStringLiteral("wake")); }

  QDBusConnection connect(const std::string& address) {
    return QDBusConnection::connectToBus(QString::fromStdString(address), QStringLiteral("wake"));
  }

  static QDBusMessage call(QDBusConnection& bus, const QString& service, const QString& path, const QString& interface,
                           const char* method, const QVariantList& arguments = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, QString::fromLatin1(method));
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, 5000);
  }
  static QDBusMessage displayConfig(QDBusConnection& bus, const char* method, const QVariantList& arguments) {
    return call(bus, QStringLiteral("org.gnome.Mutter.DisplayConfig"), QStringLiteral("/org/gnome/Mutter/DisplayConfig"),
                QStringLiteral("org.freedesktop.DBus.Properties"), method, arguments);
  }
  static int powerSaveMode(QDBusConnection& bus) {
    const QDBusMessage reply = displayConfig(
        bus, "Get", {QStringLiteral("org.gnome.Mutter.DisplayConfig"), QStringLiteral("PowerSaveMode")});
    if (reply.type() != QDBusMessage::ReplyMessage) return -1;
    return qvariant_cast<QDBusVariant>(reply.arguments().value(0)).variant().toInt();
  }
  static qulonglong idleMilliseconds(QDBusConnection& bus) {
    const QDBusMessage reply =
        call(bus, QStringLiteral("org.gnome.Mutter.IdleMonitor"), QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"),
             QStringLiteral("org.gnome.Mutter.IdleMonitor"), "GetIdletime");
    return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toULongLong() : 0;
  }
};

// With the monitors off (power-save mode 3), a wake turns them on; with a remote-desktop session
// running, it also restarts Mutter's idle count.
TEST_F(MutterDisplayWakeTest, WithoutTheShellItTurnsTheMonitorsOnAndRestartsTheIdleCount) {
  testing::HeadlessMutter mutter;
  ASSERT_TRUE(mutter.ready()) << "headless mutter did not come up; logs in " << mutter.logs();
  QDBusConnection bus = connect(mutter.busAddress());
  ASSERT_TRUE(bus.isConnected());
  auto live = std::make_shared<MutterLiveSession>();
  MutterDisplayWake wake(bus, live);

  ASSERT_EQ(displayConfig(bus, "Set",
                          {QStringLiteral("org.gnome.Mutter.DisplayConfig"), QStringLiteral("PowerSaveMode"),
                           QVariant::fromValue(QDBusVariant(3))})
                .type(),
            QDBusMessage::ReplyMessage);
  ASSERT_EQ(powerSaveMode(bus), 3) << "the monitors are off";
  EXPECT_TRUE(wake.declareUserActivity("Tessline"));
  EXPECT_EQ(powerSaveMode(bus), 0) << "the monitors are on again";

  // The session input goes to, as the capture attaches it while it runs.
  const QDBusMessage created =
      call(bus, QStringLiteral("org.gnome.Mutter.RemoteDesktop"), QStringLiteral("/org/gnome/Mutter/RemoteDesktop"),
           QStringLiteral("org.gnome.Mutter.RemoteDesktop"), "CreateSession");
  ASSERT_EQ(created.type(), QDBusMessage::ReplyMessage) << created.errorMessage().toStdString();
  const QString session = qvariant_cast<QDBusObjectPath>(created.arguments().value(0)).path();
  ASSERT_EQ(call(bus, QStringLiteral("org.gnome.Mutter.RemoteDesktop"), session,
                 QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"), "Start")
                .type(),
            QDBusMessage::ReplyMessage);
  int owner = 0;
  live->attach(&owner, {session, QStringLiteral("/unused"), {0, 0, 1920, 1080}, 1});
  const auto idleSince = std::chrono::steady_clock::now();
  while (idleMilliseconds(bus) < 1500 && std::chrono::steady_clock::now() - idleSince < 20s)
    std::this_thread::sleep_for(50ms);
  const qulonglong idle = idleMilliseconds(bus);
  ASSERT_GE(idle, 1500u) << "the session idles";
  EXPECT_TRUE(wake.declareUserActivity("Tessline"));
  // Mutter handles the motion after its reply; an idle count that only grows fell back to zero.
  const auto wokeAt = std::chrono::steady_clock::now();
  while (idleMilliseconds(bus) >= idle && std::chrono::steady_clock::now() - wokeAt < 10s)
    std::this_thread::sleep_for(20ms);
  EXPECT_LT(idleMilliseconds(bus), idle) << "the idle count started again";
  live->detach(&owner);
}

// Where nothing answers (no screen saver, no Mutter) nothing happened: the wake fails.
TEST_F(MutterDisplayWakeTest, NothingToWakeIsAFailure) {
  testing::PrivateBus empty;
  ASSERT_TRUE(empty.running());
  QDBusConnection bus = connect(empty.address());
  ASSERT_TRUE(bus.isConnected());
  auto live = std::make_shared<MutterLiveSession>();
  int owner = 0;
  live->attach(&owner, {QStringLiteral("/org/gnome/Mutter/RemoteDesktop/Session/u1"), QStringLiteral("/s"), {}, 1});
  EXPECT_FALSE(MutterDisplayWake(bus, live).declareUserActivity("Tessline"));
}

}  // namespace
}  // namespace tessline::platform::desktop
