// Desktop sizes of a GNOME Wayland session. The rules run against a stand-in DisplayConfig on a
// private bus with two monitors and several modes (support/stand-in-display-config.py), since a
// virtual monitor of headless Mutter has one mode only; that one mode is checked on the real
// headless Mutter.
#include "platform/linux/MutterDesktopDisplays.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QTemporaryDir>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/linux/MutterDesktopDisplay.h"
#include "platform/linux/MutterDisplayConfigCalls.h"
#include "platform/linux/MutterMonitors.h"
#include "platform/linux/RestoreGuardian.h"
#include "support/ChildProcess.h"
#include "support/DesktopServices.h"
#include "support/HeadlessMutter.h"

namespace tessline::platform::desktop {
namespace {

using testing::ChildProcess;
using testing::PrivateBus;
using namespace std::chrono_literals;

constexpr const char* kOriginal = "DP-1 2560x1440@59.951 +0+0 x1; HDMI-1 1920x1200@59.950 +2560+0 x1";
const std::string kFull = "1920x1080@60.000", kSmall = "1280x720@60.000";

void makeApplication() {
  static int argc = 1;
  static char name[] = "MutterDesktopDisplayTest";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);  // lives for the whole program
}

class MutterDesktopDisplayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { makeApplication(); }

  void SetUp() override {
    ASSERT_TRUE(bus_.running()) << "dbus-daemon could not start a private bus";
    ChildProcess::Options options;
    options.arguments = {"/usr/bin/python3", std::string(TESSLINE_TEST_SUPPORT_DIR) + "/stand-in-display-config.py",
                         "--bus", bus_.address()};
    options.environment = {"PATH=/usr/bin:/bin", "PYTHONUNBUFFERED=1"};
    options.errorLog = std::filesystem::path(folder_.path().toStdString()) / "stand-in.log";
    standIn_.emplace(std::move(options));
    ASSERT_TRUE(standIn_->waitForLine([](const std::string& line) { return line == "ready"; }, 20s))
        << standIn_->transcript();
    connection_ = QDBusConnection::connectToBus(QString::fromStdString(bus_.address()), QStringLiteral("sizes"));
    ASSERT_TRUE(connection_.isConnected());
    journal_ = std::make_shared<MutterDisplayJournal>(journalPath());
  }
  void TearDown() override { QDBusConnection::disconnectFromBus(QStringLiteral("sizes")); }

  std::string journalPath() const { return folder_.filePath("state/tessline/mutter-display").toStdString(); }

  QDBusMessage control(const char* method, const QVariantList& arguments = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Mutter.DisplayConfig"),
                                                       QStringLiteral("/StandIn"),
                                                       QStringLiteral("app.tessline.StandIn"), QString::fromLatin1(method));
    call.setArguments(arguments);
    const QDBusMessage reply = connection_.call(call, QDBus::Block, 5000);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    return reply;
  }
  std::string layout() { return control("Layout").arguments().value(0).toString().toStdString(); }
  unsigned serial() { return control("Serial").arguments().value(0).toUInt(); }
  // The apply lines the stand-in printed, in order.
  std::vector<std::string> applies() const {
    std::vector<std::string> result;
    for (const auto& line : standIn_->lines())
      if (line.text.rfind("apply ", 0) == 0) result.push_back(line.text);
    return result;
  }

  std::shared_ptr<SharedDesktopDisplay> open(const char* connector) {
    return MutterDesktopDisplays(connection_, journal_).open(MutterMonitors::idFor(connector));
  }

  PrivateBus bus_;
  QTemporaryDir folder_;
  std::optional<ChildProcess> standIn_;
  QDBusConnection connection_{QStringLiteral("unset")};
  std::shared_ptr<MutterDisplayJournal> journal_;
};

// The sizes a monitor offers are its modes but the interlaced one, in points at its scale; a
// change is one temporary ApplyMonitorsConfig at the serial just read, which moves the monitor on
// its right along; the original comes back with the restore, and the journal holds it meanwhile.
TEST_F(MutterDesktopDisplayTest, OffersTheMonitorsModesAndChangesOneTemporarilyUntilRestored) {
  const auto display = open("DP-1");
  ASSERT_TRUE(display);
  EXPECT_TRUE(display->valid());
  EXPECT_FALSE(display->quarterTurn());
  const auto current = display->currentMode();
  ASSERT_TRUE(current);
  EXPECT_EQ(current->pixelWidth, 2560);
  EXPECT_EQ(current->width, 2560);
  EXPECT_NEAR(current->refresh, 59.951, 1e-6);
  std::vector<std::string> sizes;
  for (const auto& mode : display->candidateModes())
    sizes.push_back(std::to_string(mode.pixelWidth) + "x" + std::to_string(mode.pixelHeight));
  EXPECT_EQ(sizes, (std::vector<std::string>{"2560x1440", "1920x1080", "1280x720"}));

  const unsigned before = serial();
  ASSERT_TRUE(display->applyMode(mutterModeNumber(kFull)));
  ASSERT_EQ(applies().size(), 1u);
  EXPECT_EQ(applies()[0], "apply serial=" + std::to_string(before) +
                              " method=1 DP-1 1920x1080@60.000 +0+0 x1; HDMI-1 1920x1200@59.950 +1920+0 x1");
  EXPECT_EQ(display->currentMode()->pixelWidth, 1920);
  const auto owed = journal_->read();
  ASSERT_TRUE(owed) << "the change is on record before it is made";
  EXPECT_EQ(owed->originalMode, "2560x1440@59.951");
  EXPECT_EQ(owed->appliedMode, kFull);

  ASSERT_TRUE(display->applyMode(mutterModeNumber(kSmall)));
  EXPECT_EQ(layout(), "DP-1 1280x720@60.000 +0+0 x1; HDMI-1 1920x1200@59.950 +1280+0 x1");
  ASSERT_TRUE(journal_->read());
  EXPECT_EQ(journal_->read()->originalMode, "2560x1440@59.951") << "a second change keeps the first original";
  EXPECT_EQ(journal_->read()->appliedMode, kSmall);

  ASSERT_TRUE(display->restoreOriginal());
  EXPECT_EQ(layout(), kOriginal);
  EXPECT_FALSE(journal_->read());
  EXPECT_FALSE(std::filesystem::exists(journalPath()));

  // The mode it is in already, and a mode it does not have.
  const std::size_t applied = applies().size();
  EXPECT_TRUE(display->applyMode(mutterModeNumber("2560x1440@59.951")));
  EXPECT_FALSE(display->applyMode(mutterModeNumber("1920x1080i@60.000"))) << "interlaced is no candidate";
  EXPECT_FALSE(display->applyMode(mutterModeNumber("800x600@60.000")));
  EXPECT_EQ(applies().size(), applied) << "nothing was asked of Mutter";
  EXPECT_FALSE(journal_->read());
  EXPECT_FALSE(open("HDMI-9")) << "no such monitor";
}

// Mutter refusing the change (a configuration that moved on since it was read, a layout it
// cannot show) fails it: the monitor stays as it was and nothing is owed.
TEST_F(MutterDesktopDisplayTest, ARefusedChangeLeavesTheMonitorAndOwesNothing) {
  const struct {
    const char* what;
    const char* knob;
    QVariantList arguments;
  } cases[] = {{"a stale serial", "StaleNextApply", {}}, {"a refused layout", "Refuse", {true}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto display = open("DP-1");
    ASSERT_TRUE(display);
    control(c.knob, c.arguments);
    const std::size_t applied = applies().size();
    EXPECT_FALSE(display->applyMode(mutterModeNumber(kFull)));
    EXPECT_EQ(applies().size(), applied + 1) << "Mutter was asked once";
    EXPECT_EQ(layout(), kOriginal);
    EXPECT_FALSE(journal_->read());
    EXPECT_TRUE(display->restoreOriginal()) << "nothing to put back";
    EXPECT_EQ(applies().size(), applied + 1);
    control("Refuse", {false});
  }
}

// A host that ended without restoring (its object dropped as a crash drops it) leaves the journal
// for the next start to act on: the original comes back, unless the user picked another mode
// meanwhile, which stays.
TEST_F(MutterDesktopDisplayTest, TheNextStartPutsBackWhatWasLeftUnlessTheUserChoseAnother) {
  ASSERT_TRUE(open("DP-1")->applyMode(mutterModeNumber(kFull)));
  ASSERT_TRUE(journal_->read());
  EXPECT_TRUE(MutterDesktopDisplays(connection_, journal_).restorePending());
  EXPECT_EQ(layout(), kOriginal);
  EXPECT_FALSE(journal_->read());

  // A record an earlier host left is settled before a new change owes anything.
  ASSERT_TRUE(open("DP-1")->applyMode(mutterModeNumber(kFull)));
  const auto display = open("DP-1");
  const std::size_t applied = applies().size();
  ASSERT_TRUE(display->applyMode(mutterModeNumber(kSmall)));
  ASSERT_EQ(applies().size(), applied + 2) << "the earlier change put back, then the new one made";
  EXPECT_NE(applies()[applied].find("DP-1 2560x1440@59.951 +0+0 x1; HDMI-1 1920x1200@59.950 +2560+0"),
            std::string::npos)
      << applies()[applied];
  EXPECT_EQ(journal_->read()->originalMode, "2560x1440@59.951") << "the mode from before any host changed it";
  ASSERT_TRUE(display->restoreOriginal());
  EXPECT_EQ(layout(), kOriginal);

  ASSERT_TRUE(open("DP-1")->applyMode(mutterModeNumber(kFull)));
  control("SetMode", {QStringLiteral("DP-1"), QString::fromStdString(kSmall)});
  EXPECT_TRUE(MutterDesktopDisplays(connection_, journal_).restorePending());
  EXPECT_EQ(layout(), "DP-1 1280x720@60.000 +0+0 x1; HDMI-1 1920x1200@59.950 +1920+0 x1") << "the user's choice";
  EXPECT_FALSE(journal_->read());
}

// However the host ends, its guardian puts the original back once the host's end of their socket
// closes: here the host's side goes without restoring, which closes it as a kill does.
TEST_F(MutterDesktopDisplayTest, TheGuardianPutsItBackOnceTheHostIsGone) {
  const std::string program = std::string(TESSLINE_BIN_DIR) + "/tessline-guardian";
  ASSERT_TRUE(std::filesystem::exists(program)) << program;
  // The guardian finds the journal and the session bus as the host does, through the environment.
  ::setenv("XDG_STATE_HOME", folder_.filePath("state").toLocal8Bit().constData(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
  auto guardian = std::make_shared<RestoreGuardian>(program);
  auto journal = std::make_shared<MutterDisplayJournal>();
  ASSERT_EQ(journal->path(), journalPath());
  journal->setGuardian(guardian);
  auto display = MutterDesktopDisplays(connection_, journal).open(MutterMonitors::idFor("DP-1"));
  ASSERT_TRUE(display);
  ASSERT_TRUE(display->applyMode(mutterModeNumber(kFull)));
  const pid_t pid = guardian->pid();
  ASSERT_GT(pid, 0) << "the guardian starts with the first change";
  EXPECT_NE(layout(), kOriginal);

  display.reset();
  journal.reset();
  guardian.reset();
  int status = -1;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (::waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ::unsetenv("XDG_STATE_HOME");
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_TRUE(WIFEXITED(status)) << "the guardian did not finish";
  EXPECT_EQ(layout(), kOriginal);
  EXPECT_FALSE(std::filesystem::exists(journalPath()));
}

// The virtual monitor of a real headless Mutter has exactly one mode: it is offered, and asking
// for it changes nothing (no apply, no record).
TEST(MutterDesktopDisplayOnMutter, TheVirtualMonitorsOneModeIsOfferedAndAskingForItChangesNothing) {
  makeApplication();
  testing::HeadlessMutter mutter;
  ASSERT_TRUE(mutter.ready()) << "headless mutter did not come up; logs in " << mutter.logs();
  QDBusConnection bus =
      QDBusConnection::connectToBus(QString::fromStdString(mutter.busAddress()), QStringLiteral("real-sizes"));
  ASSERT_TRUE(bus.isConnected());
  QTemporaryDir folder;
  auto journal = std::make_shared<MutterDisplayJournal>(folder.filePath("mutter-display").toStdString());
  {
    const auto before = readMutterDisplayState(bus);
    ASSERT_TRUE(before);
    ASSERT_EQ(before->monitors.size(), 1u);
    const auto display = MutterDesktopDisplays(bus, journal).open(MutterMonitors::idFor(before->monitors[0].connector));
    ASSERT_TRUE(display);
    const auto modes = display->candidateModes();
    ASSERT_EQ(modes.size(), 1u);
    EXPECT_EQ(modes[0].pixelWidth, 1920);
    EXPECT_EQ(modes[0].pixelHeight, 1080);
    EXPECT_EQ(display->currentMode(), modes[0]);
    EXPECT_TRUE(display->applyMode(modes[0].id));
    EXPECT_FALSE(journal->read());
    EXPECT_TRUE(display->restoreOriginal());
    const auto after = readMutterDisplayState(bus);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->serial, before->serial) << "Mutter's configuration did not move";
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("real-sizes"));
}

}  // namespace
}  // namespace tessline::platform::desktop
