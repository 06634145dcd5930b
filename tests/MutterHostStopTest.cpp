// The real host on a GNOME Wayland session, stopped as a desktop stops it: what it owes the
// session's monitor configuration goes back before the process ends, done by the host itself
// and not left to the guardian. The session is a private bus with the stand-in DisplayConfig
// (support/stand-in-display-config.py) and a name standing for Mutter's screen cast, so that the
// host chooses its GNOME backend; the host runs in a network namespace of the test's own.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/NetworkNamespace.h"

namespace tessline::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool waitFor(const std::function<bool()>& ready, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class MutterHostStopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "MutterHostStopTest";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);  // lives for the whole program
  }

  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    root_ = folder_.path().toStdString();
    for (const char* sub : {"home", "state", "runtime"}) fs::create_directories(root_ / sub);
    ::chmod((root_ / "runtime").c_str(), 0700);
    // A socket path, not an abstract one: the host in its network namespace reaches it too.
    address_ = "unix:path=" + (root_ / "bus").string();
    bus_.emplace(ChildProcess::Options{
        {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_},
        {"PATH=/usr/bin:/bin"}, {}, root_ / "dbus.log"});
    ASSERT_TRUE(waitFor([&] { return fs::exists(root_ / "bus"); }, 20s)) << "dbus-daemon did not start";
    standIn_.emplace(ChildProcess::Options{
        {"/usr/bin/python3", std::string(TESSLINE_TEST_SUPPORT_DIR) + "/stand-in-display-config.py", "--bus", address_},
        {"PATH=/usr/bin:/bin", "PYTHONUNBUFFERED=1"}, {}, root_ / "stand-in.log"});
    ASSERT_TRUE(standIn_->waitForLine([](const std::string& line) { return line == "ready"; }, 20s))
        << standIn_->transcript();
    connection_ = QDBusConnection::connectToBus(QString::fromStdString(address_), QStringLiteral("stop"));
    ASSERT_TRUE(connection_.isConnected());
    ASSERT_TRUE(connection_.registerService(QStringLiteral("org.gnome.Mutter.ScreenCast")));
    std::string failure;
    network_ = NetworkNamespace::make("mstop", failure);
    ASSERT_TRUE(network_) << failure;
  }

  void TearDown() override {
    QDBusConnection::disconnectFromBus(QStringLiteral("stop"));
    standIn_.reset();
    bus_.reset();
  }

  std::string layout() {
    const QDBusMessage reply = control("Layout");
    return reply.arguments().value(0).toString().toStdString();
  }
  QDBusMessage control(const char* method, const QVariantList& arguments = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Mutter.DisplayConfig"),
                                                       QStringLiteral("/StandIn"), QStringLiteral("app.tessline.StandIn"),
                                                       QString::fromLatin1(method));
    call.setArguments(arguments);
    const QDBusMessage reply = connection_.call(call, QDBus::Block, 5000);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    return reply;
  }
  std::vector<std::string> applies() const {
    std::vector<std::string> result;
    for (const auto& line : standIn_->lines())
      if (line.text.rfind("apply ", 0) == 0) result.push_back(line.text);
    return result;
  }
  fs::path journal() const { return root_ / "state/tessline/mutter-display"; }

  QTemporaryDir folder_;
  fs::path root_;
  std::string address_;
  std::optional<ChildProcess> bus_;
  std::optional<ChildProcess> standIn_;
  QDBusConnection connection_{QStringLiteral("unset")};
  std::unique_ptr<NetworkNamespace> network_;
};

// Each way a desktop stops a program: the host ends of its own, with the monitor as it found it,
// and the journal of what it owed is gone. (The guardian only starts with the host's own first
// change, so no apply here can be its.)
TEST_F(MutterHostStopTest, AStopSignalPutsBackWhatTheHostOwesBeforeItEnds) {
  const std::string original = "DP-1 2560x1440@59.951 +0+0 x1";
  for (const int stopSignal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(stopSignal));
    ASSERT_EQ(layout().rfind(original, 0), 0u) << layout();
    const std::size_t appliesBefore = applies().size();
    const fs::path log = root_ / ("host-" + std::to_string(stopSignal) + ".log");
    ChildProcess host(ChildProcess::Options{
        {std::string(TESSLINE_BIN_DIR) + "/tessline-host", "--headless", "--backend", "mutter"},
        {"PATH=/usr/bin:/bin", "HOME=" + (root_ / "home").string(), "XDG_STATE_HOME=" + (root_ / "state").string(),
         "XDG_RUNTIME_DIR=" + (root_ / "runtime").string(), "DBUS_SESSION_BUS_ADDRESS=" + address_,
         "WAYLAND_DISPLAY=tessline-no-compositor", "QT_QPA_PLATFORM=offscreen"},
        network_->name(), log});
    // Sharing has started once the pairing line is out.
    ASSERT_TRUE(host.waitForLine([](const std::string&) { return true; }, 60s)) << host.transcript();

    // The host changed DP-1 for a viewer and owes it back, as its journal says.
    control("SetMode", {QStringLiteral("DP-1"), QStringLiteral("1920x1080@60.000")});
    fs::create_directories(journal().parent_path());
    std::ofstream(journal()) << "tessline mutter-display 1\nconnector=DP-1\nidentity=GSM|27UL|101\n"
                                "originalMode=2560x1440@59.951\noriginalScale=1\nappliedMode=1920x1080@60.000\n";
    ASSERT_EQ(layout().rfind("DP-1 1920x1080@60.000", 0), 0u) << layout();

    host.signal(stopSignal);
    const std::optional<int> status = host.waitExit(60s);
    ASSERT_TRUE(status) << "the host did not end";
    EXPECT_TRUE(WIFEXITED(*status)) << "ended by the signal itself, with nothing put back: " << *status;
    EXPECT_EQ(layout().rfind(original, 0), 0u) << layout();
    EXPECT_EQ(applies().size(), appliesBefore + 1) << standIn_->transcript();
    EXPECT_FALSE(fs::exists(journal()));
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace tessline::testing
