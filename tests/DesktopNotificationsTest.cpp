// Desktop notifications through a stand-in notification server on a bus daemon of the test's
// own: the notice reaches the server as plain text, escaped where the server reads markup in
// bodies.
#include <gtest/gtest.h>

#include <signal.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/linux/DesktopNotifications.h"
#include "platform/linux/QtLoop.h"
#include "support/PrivateBus.h"

namespace tessline::platform::desktop {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// The server's part that the host uses: GetCapabilities and Notify, recorded.
class NotificationServer final : public QDBusVirtualObject {
 public:
  explicit NotificationServer(QStringList capabilities) : capabilities_(std::move(capabilities)) {}

  struct Notice {
    QString application, summary, body;
  };
  std::vector<Notice> notices;

  QString introspect(const QString&) const override { return {}; }
  // Returning false leaves the message unhandled, and Qt then answers a method call with an error.
  // Only the two methods below get a real reply.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.type() != QDBusMessage::MethodCallMessage) return false;
    if (message.member() == u"GetCapabilities") return connection.send(message.createReply(capabilities_));
    if (message.member() != u"Notify") return false;
    const QVariantList arguments = message.arguments();
    // Notify carries application, replaced id, icon, summary and body in that order, hence 0, 3
    // and 4. value() gives an empty string for a missing argument instead of reading past the end.
    notices.push_back({arguments.value(0).toString(), arguments.value(3).toString(), arguments.value(4).toString()});
    // The protocol's notification id is an unsigned 32-bit number, so the literal needs its u
    // suffix.
    return connection.send(message.createReply(QVariant::fromValue(1u)));
  }

 private:
  QStringList capabilities_;
};

class DesktopNotificationsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!QCoreApplication::instance()) {
      // QCoreApplication keeps references to argc and argv, so they are static and outlive this
      // function.
      static int argc = 1;
      static char name[] = "DesktopNotificationsTest";
      static char* argv[] = {name, nullptr};
      new QCoreApplication(argc, argv);
    }
  }
  void SetUp() override {
    if (!bus_.running()) GTEST_SKIP() << "dbus-daemon did not start";
  }

  testing::PrivateBus bus_;
};

TEST_F(DesktopNotificationsTest, TheNoticeArrivesAsPlainTextWhateverTheServerReads) {
  struct Case {
    const char* name;
    QStringList capabilities;
    QString body;  // as the server receives "Anna <b>&</b> Bob"
  };
  // With "body-markup" announced, < becomes &lt;, > becomes &gt; and & becomes &amp;, so <b>
  // arrives as &lt;b&gt;. Without it the same text arrives untouched.
  const Case cases[] = {
      {"a server that reads markup", {QStringLiteral("body"), QStringLiteral("body-markup")},
       QStringLiteral("Anna &lt;b&gt;&amp;&lt;/b&gt; Bob")},
      {"a server that shows bodies as they are", {QStringLiteral("body")}, QStringLiteral("Anna <b>&</b> Bob")},
  };
  int connections = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string suffix = std::to_string(++connections);
    QDBusConnection serverBus = bus_.connect(("server" + suffix).c_str());
    NotificationServer server(c.capabilities);
    // The object is registered before the name is claimed, so whoever finds the name also finds
    // the object.
    ASSERT_TRUE(serverBus.registerVirtualObject(kPath, &server));
    ASSERT_TRUE(serverBus.registerService(kService));

    DesktopNotifications notifications(bus_.connect(("client" + suffix).c_str()));
    notifications.notify("Tessline", "Anna <b>&</b> Bob");
    // Spinning the Qt loop lets the server's handler run; the assertion also guards the notices[0]
    // reads below.
    ASSERT_TRUE(QtLoop::spinUntil([&] { return !server.notices.empty(); }, seconds(5)));
    EXPECT_EQ(server.notices[0].application, QStringLiteral("tessline-host"));
    EXPECT_EQ(server.notices[0].summary, QStringLiteral("Tessline"));
    EXPECT_EQ(server.notices[0].body, c.body);
    // Frees the name for the next round's server, and the path before this round's server is
    // destroyed.
    serverBus.unregisterService(kService);
    serverBus.unregisterObject(kPath);
  }
}

}  // namespace
}  // namespace tessline::platform::desktop
