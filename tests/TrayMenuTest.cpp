// The tray item on a StatusNotifierItem host: a watcher of the test's own on a private session
// bus, the host's item registering with it, and the menu read back through com.canonical.dbusmenu
// offline and in a live session. The host side runs as this same program inside the test's network
// namespace (the disabled case below), with the real platform, the Host and the tray.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QSystemTrayIcon>
#include <QWidget>

#include <cstdio>
#include <filesystem>

#include "host/Host.h"
#include "platform/linux/LinuxPlatform.h"
#include "support/EndToEndFixture.h"
#include "support/WindowHostSide.h"
#include "texts/Texts.h"
#include "ui/CorvidaleHostApp.h"
#include "ui/HostView.h"

// Last: Xlib's macros would meet the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Bool  // the meta-object code below names QMetaType::Bool

namespace tessline::testing {

// The StatusNotifierWatcher a desktop's panel runs: it takes the items' registrations and says
// a host (the panel) is there.
class Watcher : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
  Q_PROPERTY(int ProtocolVersion READ protocolVersion)
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

 public:
  bool hostRegistered() const { return true; }
  int protocolVersion() const { return 0; }
  QStringList items() const { return items_; }

 public Q_SLOTS:
  void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
    // An item names its bus name, or only its path (then the sender is the service).
    items_ << (service.startsWith('/') ? message.service() + service : service);
  }
  void RegisterStatusNotifierHost(const QString&) {}

 Q_SIGNALS:
  void StatusNotifierItemRegistered(const QString& service);

 private:
  QStringList items_;
};

namespace {

namespace fs = std::filesystem;

// One menu item as dbusmenu gives it.
struct Item {
  std::string label;  // "---" for a separator
  bool enabled = true;
  bool operator==(const Item&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Item& item) {
  return out << '"' << item.label << '"' << (item.enabled ? "" : " disabled");
}

// GetLayout's (ia{sv}av): the top item's children, in order.
std::vector<Item> readLayout(const QDBusArgument& argument) {
  std::vector<Item> items;
  int id = 0;
  QVariantMap properties;
  argument.beginStructure();
  argument >> id >> properties;
  argument.beginArray();
  while (!argument.atEnd()) {
    QDBusVariant child;
    argument >> child;
    const QDBusArgument childArgument = child.variant().value<QDBusArgument>();
    int childId = 0;
    QVariantMap childProperties;
    childArgument.beginStructure();
    childArgument >> childId >> childProperties;
    childArgument.endStructure();
    if (childProperties.value("visible", true).toBool() == false) continue;
    if (childProperties.value("type").toString() == "separator") {
      items.push_back({"---", true});
      continue;
    }
    items.push_back({childProperties.value("label").toString().toStdString(),
                     childProperties.value("enabled", true).toBool()});
  }
  argument.endArray();
  argument.endStructure();
  return items;
}

// The host side: the tray item and the window; shares from the window once the file
// $TESSLINE_SHARE_NOW appears, prints the code and port, and serves until its viewer has left.
TEST(TrayHost, DISABLED_ServeTheTray) {
  const char* trigger = std::getenv("TESSLINE_SHARE_NOW");
  if (!trigger) GTEST_SKIP() << "started by TrayMenuTest only";
  auto application = makeApplication("TrayMenuTest");
  QApplication::setApplicationName(platform::desktop::applicationClass);  // as the application entry does
  RealHost real;
  ASSERT_TRUE(real.host) << real.failure;
  auto& host = real.host;
  ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable()) << "the watcher is not seen";
  auto app = std::make_unique<ui::CorvidaleHostApp>(host, real.defaults, ui::CorvidaleHostApp::Options{"Studio", true});
  ASSERT_TRUE(app->tray());
  // A window made later, as the curtain is, still names the desktop entry's class.
  QWidget later;
  XClassHint hint{};
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  ASSERT_TRUE(x11 && XGetClassHint(x11->display(), later.winId(), &hint));
  std::printf("class %s\n", hint.res_class);
  XFree(hint.res_name);
  XFree(hint.res_class);
  std::printf("tray\n");
  std::fflush(stdout);
  ASSERT_TRUE(waitFor([&] { return fs::exists(trigger); }, 30000));
  ASSERT_NO_FATAL_FAILURE(shareFromTheWindow(*app->window(), *host));
  printPairing(*host);
  serveUntilTheViewerLeaves(*host);
  app.reset();
  host->goOffline(texts::sharingStopped);
}

class TrayMenuTest : public EndToEndFixture {
 protected:
  void TearDown() override {
    // The test's connection goes before the application it delivers to, with what it still
    // holds: messages that arrived after the test's last turn of the loop.
    connection_.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("tray-test"));
    QCoreApplication::processEvents();
    application_.reset();
    EndToEndFixture::TearDown();
    if (busPid_ > 0) kill(busPid_, SIGTERM);
  }

  // A session bus of the test's own, on a path both sides of the namespace reach.
  std::string startBus() {
    const std::string address = "unix:path=" + (folders_.root() / "bus").string();
    auto [status, output] = runCommand("dbus-daemon --session --fork --print-pid=1 --address=" + address);
    if (status != 0) return {};
    busPid_ = std::stoi(output);
    connection_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(QString::fromStdString(address), "tray-test"));
    return connection_->isConnected() ? address : std::string();
  }

  // One property of the item, asked with a plain message: an interface object would make Qt
  // introspect the item and keep what it learnt for the rest of the process.
  QDBusReply<QDBusVariant> itemProperty(const QString& item, const QString& name) {
    QDBusMessage get = QDBusMessage::createMethodCall(item.section('/', 0, 0), "/StatusNotifierItem",
                                                      "org.freedesktop.DBus.Properties", "Get");
    get << QStringLiteral("org.kde.StatusNotifierItem") << name;
    return connection_->call(get, QDBus::Block, 5000);
  }

  std::vector<Item> menuOf(const QString& item) {
    const QString service = item.section('/', 0, 0);
    const QDBusReply<QDBusVariant> menuPath = itemProperty(item, "Menu");
    if (!menuPath.isValid()) {
      ADD_FAILURE() << "no Menu property: " << menuPath.error().message().toStdString();
      return {};
    }
    const QString path = menuPath.value().variant().value<QDBusObjectPath>().path();
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, "com.canonical.dbusmenu", "GetLayout");
    call << 0 << -1 << QStringList();
    const QDBusMessage reply = connection_->call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) {
      ADD_FAILURE() << "GetLayout failed: " << reply.errorMessage().toStdString();
      return {};
    }
    return readLayout(reply.arguments().at(1).value<QDBusArgument>());
  }

  std::unique_ptr<QApplication> application_;
  std::unique_ptr<QDBusConnection> connection_;
  pid_t busPid_ = 0;
};

TEST_F(TrayMenuTest, TheMenuReadThroughDbusmenuFollowsTheHost) {
  if (!have("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
  startDisplay("1280x900x24");
  application_ = makeApplication("TrayMenuTest");
  const std::string bus = startBus();
  ASSERT_FALSE(bus.empty());
  Watcher watcher;
  ASSERT_TRUE(connection_->registerObject("/StatusNotifierWatcher", &watcher,
                                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties |
                                              QDBusConnection::ExportAllSignals));
  ASSERT_TRUE(connection_->registerService("org.kde.StatusNotifierWatcher"));

  const fs::path trigger = folders_.root() / "share-now";
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  std::vector<std::string> env = environment({"TESSLINE_SHARE_NOW=" + trigger.string()});
  for (auto& entry : env)
    if (entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0) entry = "DBUS_SESSION_BUS_ADDRESS=" + bus;
  ChildProcess side(ChildProcess::Options{
      {self, "--gtest_also_run_disabled_tests", "--gtest_filter=TrayHost.DISABLED_ServeTheTray"}, env,
      network_->name(), folders_.root() / "tray-host.log"});
  ASSERT_TRUE(waitFor([&] { return !watcher.items().isEmpty(); }, 20000)) << side.transcript();
  const QString item = watcher.items().first();

  {
    // The label the panel shows: the item's tool tip, titled "Tessline" ((s a(iiay) s s)).
    const QDBusReply<QDBusVariant> toolTip = itemProperty(item, "ToolTip");
    ASSERT_TRUE(toolTip.isValid()) << toolTip.error().message().toStdString();
    const QDBusArgument tip = toolTip.value().variant().value<QDBusArgument>();
    QString iconName, title, text;
    tip.beginStructure();
    tip >> iconName;
    tip.beginArray();
    while (!tip.atEnd()) {
      int width = 0, height = 0;
      QByteArray pixels;
      tip.beginStructure();
      tip >> width >> height >> pixels;
      tip.endStructure();
    }
    tip.endArray();
    tip >> title >> text;
    tip.endStructure();
    EXPECT_EQ(title.toStdString(), "Tessline");
    // What the panel shows for a hidden item: the product's name, not the program's.
    const QDBusReply<QDBusVariant> itemTitle = itemProperty(item, "Title");
    ASSERT_TRUE(itemTitle.isValid()) << itemTitle.error().message().toStdString();
    EXPECT_EQ(itemTitle.value().variant().toString().toStdString(), "Tessline");
  }
  EXPECT_TRUE(side.waitForLine([](const std::string& line) { return line == "class tessline-host"; },
                               std::chrono::milliseconds(1)))
      << side.transcript();
  const Item separator{"---"};
  EXPECT_EQ(menuOf(item), (std::vector<Item>{{"Offline", false},
                                             {"Open Tessline"},
                                             {"Set up sharing\u2026"},
                                             separator,
                                             {"Check for updates"},
                                             {"Check daily"},
                                             separator,
                                             {"Quit Tessline"}}));

  { std::ofstream(trigger.string()) << "now\n"; }
  std::optional<std::size_t> ready;
  ASSERT_TRUE(waitFor(
      [&] {
        ready = side.waitForLine([](const std::string& line) { return line.rfind("{\"pairingCode\"", 0) == 0; },
                                 std::chrono::milliseconds(1));
        return ready.has_value();
      },
      20000))
      << side.transcript();
  const auto event = nlohmann::json::parse(side.lines()[*ready].text);
  waitFor([] { return false; }, 200);
  std::vector<Item> sharing = menuOf(item);
  ASSERT_GE(sharing.size(), 3u);
  EXPECT_EQ(sharing[0], (Item{"Ready to pair", false}));
  EXPECT_EQ(sharing[2], Item{"Stop sharing"});

  ViewerProcess viewer(bin, network_->name(), environment(), event["pairingCode"], NetworkNamespace::hostAddress,
                       event["port"], {"--pictures", "1", "--linger", "3"}, folders_.root() / "viewer.log");
  ASSERT_TRUE(waitFor([&] { return !viewer.pictures().empty(); }, 20000)) << viewer.process().transcript();
  waitFor([] { return false; }, 300);
  EXPECT_EQ(menuOf(item), (std::vector<Item>{{"Live session", false},
                                             {"Open Tessline"},
                                             {"Stop sharing"},
                                             separator,
                                             {"Check for updates"},
                                             {"Check daily"},
                                             separator,
                                             {"Quit Tessline"}}));
  EXPECT_EQ(finish(viewer, std::chrono::seconds(20)), 0);
  const auto ended = side.waitExit(std::chrono::seconds(20));
  ASSERT_TRUE(ended) << side.transcript();
  EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << side.transcript();
}

}  // namespace
}  // namespace tessline::testing

#include "TrayMenuTest.moc"
