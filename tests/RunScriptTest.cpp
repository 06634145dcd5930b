// scripts/run as a newcomer uses it, without an X display, in a network namespace of the test's
// own: questions answered before any display starts, the build's progress shown, and Ctrl-C on
// the terminal (typed through expect) stopping the host cleanly before its virtual display goes.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/EndToEndFixture.h"

namespace tessline::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The preset whose programs this test runs: scripts/run builds and runs that one.
std::string presetName() { return fs::path(TESSLINE_BIN_DIR).parent_path().filename().string(); }

class RunScriptTest : public EndToEndFixture {
 protected:
  void SetUp() override {
    EndToEndFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* program : {"expect", "setsid", "xclock", "xeyes", "xlogo", "dbus-daemon"})
      if (!have(program)) GTEST_SKIP() << "the " << program << " program is not installed";
  }

  // The environment of a user without a desktop: no DISPLAY and no session bus.
  std::vector<std::string> userEnvironment() const {
    std::vector<std::string> entries;
    for (const std::string& entry : folders_.environment("")) {
      if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0) continue;
      entries.push_back(entry);
    }
    entries.push_back("TESSLINE_PRESET=" + presetName());
    entries.push_back("TERM=dumb");
    return entries;
  }

  struct Run {
    int code = -1;
    std::string output;  // standard output
    std::string errors;  // standard error
  };

  // `scripts/run ARGUMENTS` to its end, inside the namespace.
  Run runScript(const std::vector<std::string>& arguments) {
    std::vector<std::string> line = {std::string(TESSLINE_SOURCE_DIR) + "/scripts/run"};
    line.insert(line.end(), arguments.begin(), arguments.end());
    const fs::path log = folders_.root() / ("run-" + std::to_string(++runs_) + ".err");
    ChildProcess script(ChildProcess::Options{line, userEnvironment(), network_->name(), log});
    Run run;
    run.code = finish(script, 240s);
    for (const auto& each : script.lines()) run.output += each.text + "\n";
    run.errors = script.errorOutput();
    return run;
  }

  static constexpr const char* startedDisplay = "No X display found";
  int runs_ = 0;
};

TEST_F(RunScriptTest, AnswersHelpAWrongOptionAndListBeforeStartingADisplay) {
  const Run help = runScript({"--help"});
  EXPECT_EQ(help.code, 0) << help.output << help.errors;
  EXPECT_NE(help.output.find("Usage: tessline-host"), std::string::npos) << help.output;
  EXPECT_EQ(help.output.find(startedDisplay), std::string::npos) << help.output;

  const Run wrong = runScript({"--no-such-option"});
  EXPECT_EQ(wrong.code, 64) << wrong.output << wrong.errors;
  EXPECT_NE(wrong.errors.find("tessline-host: unknown option '--no-such-option'\n"
                              "Try 'scripts/run --help' for more information.\n"),
            std::string::npos)
      << wrong.errors;
  EXPECT_EQ(wrong.output.find(startedDisplay), std::string::npos) << wrong.output;

  const Run list = runScript({"--list"});
  EXPECT_EQ(list.code, 1) << list.output << list.errors;
  EXPECT_NE(list.errors.find("No X display is running"), std::string::npos) << list.errors;
  EXPECT_EQ(list.output.find(startedDisplay), std::string::npos) << list.output;
}

TEST_F(RunScriptTest, ShowsTheBuildsProgress) {
  const Run version = runScript({"--version"});
  EXPECT_EQ(version.code, 0) << version.errors;
  // Built already, so the build tool has one line to say; it used to be thrown away.
  EXPECT_NE(version.errors.find("ninja: no work to do."), std::string::npos) << version.errors;
  EXPECT_EQ(version.output.rfind("tessline-host ", 0), 0u) << version.output;
}

TEST_F(RunScriptTest, ServesTheReadmeExampleThenCtrlCStopsTheHostAndThenTheVirtualDisplay) {
  const fs::path driver = folders_.root() / "ctrl-c.exp";
  // What the terminal shows comes out on expect's standard output.
  std::ofstream(driver) << "set timeout 240\n"
                           "spawn " << TESSLINE_SOURCE_DIR << "/scripts/run --events json --repeat\n"
                           "expect {\n"
                           "  -re {\"pairingCode\":\"([^\"]+)\"} { set code $expect_out(1,string) }\n"
                           "  timeout { exit 101 }\n"
                           "  eof { exit 102 }\n"
                           "}\n"
                           "expect {\n"
                           "  -re {\"address\":\"([^\"]+)\",\"port\":([0-9]+)} {\n"
                           "    set address $expect_out(1,string)\n"
                           "    set port $expect_out(2,string)\n"
                           "  }\n"
                           "  timeout { exit 101 }\n"
                           "  eof { exit 102 }\n"
                           "}\n"
                           // The README's example, as written, against the demo desktop.
                           "if {[catch {exec " << bin << "/tessline-viewer $code --connect $address:$port --pictures 50 "
                           "--input click:0.25:0.75} result]} { puts \"viewer: $result\"; exit 104 }\n"
                           // --repeat shares again with a fresh code: Ctrl-C then stops a run.
                           "expect {\n"
                           "  -re {disconnected.*Ready to pair} {}\n"
                           "  timeout { exit 101 }\n"
                           "  eof { exit 102 }\n"
                           "}\n"
                           "send \"\\003\"\n"
                           "set timeout 30\n"
                           "expect {\n"
                           "  eof {}\n"
                           "  timeout { exit 103 }\n"
                           "}\n"
                           "lassign [wait] pid spawnid failed status\n"
                           "exit $status\n";
  ChildProcess expect(ChildProcess::Options{{programPath("expect"), driver.string()}, userEnvironment(),
                                            network_->name(), folders_.root() / "expect.err"});
  const int code = finish(expect, 300s);
  std::string terminal;
  for (const auto& line : expect.lines()) terminal += line.text + "\n";
  // 101, 102: the host never listened; 103: Ctrl-C did not end it; 104: the viewer failed.
  EXPECT_EQ(code, 0) << "scripts/run did not end well after Ctrl-C:\n" << terminal;
  EXPECT_NE(terminal.find("Sharing stopped. Your pairing code has expired."), std::string::npos) << terminal;
  EXPECT_EQ(terminal.find("XIO"), std::string::npos) << terminal;

  // The virtual display it started is gone too.
  const auto at = terminal.find("sharing the virtual display :");
  ASSERT_NE(at, std::string::npos) << terminal;
  const std::string number = terminal.substr(at + 29, terminal.find_first_not_of("0123456789", at + 29) - at - 29);
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = !fs::exists("/tmp/.X" + number + "-lock");
    if (!gone) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(gone) << "Xvfb :" << number << " still runs";
}

}  // namespace
}  // namespace tessline::testing
