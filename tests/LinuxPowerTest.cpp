// LinuxPower against a stand-in logind and UPower on a private bus standing in for the system
// bus: the idle inhibitor it takes and releases, and the power source it reads.
#include "platform/linux/LinuxPower.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

#include "platform/linux/QtLoop.h"
#include "support/DesktopServices.h"

namespace tessline::platform::desktop {
namespace {

using Source = Power::Source;
using tessline::testing::DesktopServicesStandIn;
using tessline::testing::PrivateBus;

class LinuxPowerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!QCoreApplication::instance()) {
      static int argc = 1;
      static char name[] = "LinuxPowerTest";
      static char* argv[] = {name, nullptr};
      new QCoreApplication(argc, argv);
    }
  }

  void SetUp() override {
    if (!bus.running()) GTEST_SKIP() << "dbus-daemon could not start a private bus";
    standIn.emplace(DesktopServicesStandIn::Options{bus.address()});
    ASSERT_TRUE(standIn->ready()) << standIn->transcript();
    system = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), QStringLiteral("power-system"));
    ASSERT_TRUE(system.isConnected());
  }
  void TearDown() override { QDBusConnection::disconnectFromBus(QStringLiteral("power-system")); }

  void control(const QString& method, const QVariantList& arguments = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("app.tessline.StandIn"), QStringLiteral("/StandIn"),
                                                       QStringLiteral("app.tessline.StandIn"), method);
    call.setArguments(arguments);
    const QDBusMessage reply = system.call(call, QDBus::Block, 5000);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  }

  // Spins the loop until the stand-in says a line starting with `prefix`.
  bool heard(const std::string& prefix, double limit = 5) {
    return QtLoop::spinUntil([&] { return standIn->waitFor(prefix, std::chrono::milliseconds(0)).has_value(); },
                             seconds(limit));
  }

  PrivateBus bus;
  std::optional<DesktopServicesStandIn> standIn;
  QDBusConnection system{QStringLiteral("unset")};
};

TEST_F(LinuxPowerTest, AHoldIsAnIdleInhibitorKeptUntilItGoes) {
  LinuxPower power(system, "/nonexistent");
  auto hold = power.holdAwake("Tessline sharing is on");
  ASSERT_TRUE(heard("Inhibit 1 ")) << standIn->transcript();
  EXPECT_TRUE(standIn->waitFor("Inhibit 1 idle|Tessline|Tessline sharing is on|block", std::chrono::milliseconds(0)))
      << standIn->transcript();
  // Held while the hold lives, however long the loop runs.
  EXPECT_FALSE(heard("Released 1", 0.5)) << standIn->transcript();
  hold.reset();
  EXPECT_TRUE(heard("Released 1")) << standIn->transcript();

  // A hold dropped before logind answered lets the inhibitor go when the answer comes.
  power.holdAwake("Tessline sharing is on").reset();
  EXPECT_TRUE(heard("Released 2")) << standIn->transcript();
}

TEST_F(LinuxPowerTest, TheSourceFollowsUPower) {
  LinuxPower power(system, "/nonexistent");
  EXPECT_EQ(power.source(), Source::mains);
  control(QStringLiteral("SetOnBattery"), {true});
  EXPECT_EQ(power.source(), Source::battery);
  control(QStringLiteral("SetOnBattery"), {false});
  EXPECT_EQ(power.source(), Source::mains);
}

TEST_F(LinuxPowerTest, WithoutUPowerOrLogindNothingBreaks) {
  PrivateBus bare;
  ASSERT_TRUE(bare.running());
  QDBusConnection empty = QDBusConnection::connectToBus(QString::fromStdString(bare.address()), QStringLiteral("bare"));
  {
    // No UPower and no power-supply folder: the source is unknown. A hold holds nothing.
    LinuxPower power(empty, "/nonexistent");
    EXPECT_EQ(power.source(), std::nullopt);
    auto hold = power.holdAwake("Tessline sharing is on");
    QtLoop::spinUntil([] { return false; }, seconds(0.2));
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("bare"));
}

}  // namespace
}  // namespace tessline::platform::desktop
