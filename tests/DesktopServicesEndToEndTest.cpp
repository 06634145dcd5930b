// The headless host on stand-in desktop services: logind and UPower on a private bus standing in
// for the system bus, the screen savers on a private session bus (support/DesktopServices.h). A
// sharing run holds an idle inhibitor from its start until it stops; each way of locking the
// screen stops sharing with the lock text; a private session is refused where the capture cannot
// leave the host's own windows out of the picture (an X server without Composite).
//
// Needs root (network namespaces), Xvfb, dbus-daemon, python3-dbus, and the programs built beside
// this one.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/DesktopServices.h"
#include "support/EndToEndFixture.h"

namespace tessline::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLocked = "Sharing stopped when the Mac locked.";
constexpr const char* kStandIn = "app.tessline.StandIn";

class DesktopServicesFixture : public EndToEndFixture {
 protected:
  void SetUp() override {
    EndToEndFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!have("dbus-send") || !std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "needs dbus and python3";
    ASSERT_TRUE(systemBus_.running() && sessionBus_.running()) << "dbus-daemon did not start";
    standIn_.emplace(DesktopServicesStandIn::Options{systemBus_.address(), sessionBus_.address()});
    ASSERT_TRUE(standIn_->ready()) << standIn_->transcript();
  }

  std::vector<std::string> busEnvironment() const {
    return {"DBUS_SYSTEM_BUS_ADDRESS=" + systemBus_.address(), "DBUS_SESSION_BUS_ADDRESS=" + sessionBus_.address()};
  }

  // Calls the stand-in's control method, e.g. "Lock" or "ScreenSaver string:org.gnome.ScreenSaver".
  ::testing::AssertionResult control(const std::string& method, const std::string& argument = {}) {
    // dbus-send's own --address does not join the bus as a client that can be answered.
    const std::string command = "DBUS_SESSION_BUS_ADDRESS='" + systemBus_.address() +
                                "' dbus-send --session --print-reply --dest=" + kStandIn +
                                " /StandIn " + kStandIn + "." + method + (argument.empty() ? "" : " " + argument) +
                                " 2>&1";
    auto [status, output] = runCommand(command);
    if (status == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << command << ": " << output;
  }

  PrivateBus systemBus_;
  PrivateBus sessionBus_;
  std::optional<DesktopServicesStandIn> standIn_;
};

struct LockCase {
  const char* name;
  const char* method;
  const char* argument;
};

void PrintTo(const LockCase& c, std::ostream* out) { *out << c.name; }

class LockStopsSharingTest : public DesktopServicesFixture, public ::testing::WithParamInterface<LockCase> {};

TEST_P(LockStopsSharingTest, SharingHoldsTheMachineAwakeUntilTheLockStopsIt) {
  ASSERT_NO_FATAL_FAILURE(startDisplay());
  ASSERT_TRUE(startHost({}, busEnvironment()));
  // The run's power hold: an idle inhibitor, taken once, kept while sharing is on.
  ASSERT_TRUE(standIn_->waitFor("Inhibit 1 idle|Tessline|Tessline sharing is on|block", 5s)) << standIn_->transcript();
  EXPECT_FALSE(standIn_->waitFor("Released 1", 500ms)) << standIn_->transcript();

  ASSERT_TRUE(control(GetParam().method, GetParam().argument));
  EXPECT_TRUE(hostEndedWith(kLocked, 1));
  EXPECT_TRUE(standIn_->waitFor("Released 1", 5s)) << standIn_->transcript();
  EXPECT_FALSE(standIn_->waitFor("Inhibit 2", 0ms)) << standIn_->transcript();
}

INSTANTIATE_TEST_SUITE_P(
    EveryLock, LockStopsSharingTest,
    ::testing::Values(LockCase{"LogindLock", "Lock", ""}, LockCase{"LogindLockedHint", "LockedHint", ""},
                      LockCase{"FreedesktopScreenSaver", "ScreenSaver", "string:org.freedesktop.ScreenSaver"},
                      LockCase{"GnomeScreenSaver", "ScreenSaver", "string:org.gnome.ScreenSaver"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DesktopServicesFixture, OnBatteryTheRunHoldsNothing) {
  ASSERT_TRUE(control("SetOnBattery", "boolean:true"));
  ASSERT_NO_FATAL_FAILURE(startDisplay());
  ASSERT_TRUE(startHost({}, busEnvironment()));
  EXPECT_FALSE(standIn_->waitFor("Inhibit", 1s)) << standIn_->transcript();
  host_->process().signal(SIGINT);
  EXPECT_TRUE(hostEndedWith("Sharing stopped. Your pairing code has expired.", 0));
}

TEST_F(DesktopServicesFixture, APrivateSessionIsRefusedWhereTheCaptureWouldShowTheCurtain) {
  ASSERT_NO_FATAL_FAILURE(startDisplay("1920x1080x24", {"-extension", "Composite"}));
  ASSERT_TRUE(startHost({"--private", "--lock-after"}, busEnvironment()));
  ViewerProcess& viewer = startViewer({"--pictures", "1"});
  EXPECT_TRUE(hostEndedWith("Tessline couldn\u2019t exclude its privacy screen. Refresh your displays and try again.", 1));
  EXPECT_NE(finish(viewer, 10s), 0);
  EXPECT_TRUE(viewer.pictures().empty()) << "a picture reached the viewer";
  EXPECT_FALSE(standIn_->waitFor("LockSession", 0ms)) << standIn_->transcript();
}

}  // namespace
}  // namespace tessline::testing
