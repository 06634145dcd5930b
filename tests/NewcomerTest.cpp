// The faults a newcomer met on the command line, driven as they met them: the real programs on a
// private Xvfb, in a network namespace of the test's own.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <set>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "support/EndToEndFixture.h"

namespace tessline::testing {
namespace {

using namespace std::chrono_literals;

// Runs the built host and viewer the way someone at a shell would, and checks exit codes and
// wording for missing displays, wrong options, bad pairing codes and a display already in use.
// Both fixtures take the display, network namespace, log folder and shared host from
// EndToEndFixture. A test starts the display first, because the programs' environment names it,
// then a picture and a host where it needs them. Commands that end by themselves are waited for
// and then judged by their collected output, while a sharing host is stopped with SIGINT. The
// first fixture adds helpers for programs outside the namespace, the second for hosts inside it
// with an altered environment.
class NewcomerTest : public EndToEndFixture {
 protected:
  // A program of ours run outside the namespace, to its end; false when it did not end in time.
  bool runToEnd(ChildProcess& process, int& code) {
    // The value -1 is kept for a program that did not end within 20 seconds, so callers assert on
    // the returned bool before they read anything into the code.
    code = finish(process, 20s);
    return code != -1;
  }

  ChildProcess& run(const std::vector<std::string>& arguments, const std::string& log) {
    return startHelper(arguments, log);
  }

  // Waits until the display has a top-level window named `name` (WM_NAME), as a user would see it.
  bool waitForWindow(const std::string& name) {
    // A hundred tries 50 ms apart give the window at least five seconds to appear. A failing
    // xwininfo counts as "not there yet" and is tried again.
    for (int i = 0; i < 100; ++i) {
      auto [status, output] = runCommand("DISPLAY=" + xvfb_->name() + " xwininfo -root -children");
      // The quotes are part of the search, so a longer name that merely contains this one does not
      // match.
      if (status == 0 && output.find("\"" + name + "\"") != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
};

TEST_F(NewcomerTest, ListShowsWindowsThatNameNeitherTheirProcessNorATitleOfTheirOwn) {
  // xwininfo is needed by waitForWindow, not by the host. Without this check its absence would
  // show up as a window that never appeared instead of a skipped test.
  for (const char* program : {"xeyes", "xlogo", "xwininfo"})
    if (!have(program)) GTEST_SKIP() << program << " is not installed";
  ASSERT_NO_FATAL_FAILURE(startDisplay("1024x768x24"));
  // Neither sets _NET_WM_PID nor _NET_WM_NAME: only WM_NAME and WM_CLASS, as on a bare X server.
  startHelper({programPath("xeyes"), "-geometry", "200x150+10+10"}, "xeyes.log");
  startHelper({programPath("xlogo"), "-geometry", "150x150+300+10"}, "xlogo.log");
  // The listing is taken once, so both windows must be up before the host is asked for it.
  ASSERT_TRUE(waitForWindow("xeyes"));
  ASSERT_TRUE(waitForWindow("xlogo"));

  auto& list = run({bin + "/tessline-host", "--headless", "--list"}, "list.log");
  int code = 0;
  ASSERT_TRUE(runToEnd(list, code));
  EXPECT_EQ(code, 0) << list.transcript();
  std::vector<std::string> windows;
  // The label is what follows the last double space: a line ending in "  XEyes · xeyes" gives
  // "XEyes · xeyes". Single spaces inside the label therefore do no harm.
  for (const auto& line : list.lines())
    if (line.text.rfind("window ", 0) == 0) windows.push_back(line.text.substr(line.text.rfind("  ") + 2));
  // Sorting keeps the order in which the host lists windows out of the comparison.
  std::sort(windows.begin(), windows.end());
  // Comparing the whole list also fails on an additional window, not just on a missing or misnamed
  // one.
  EXPECT_EQ(windows, (std::vector<std::string>{"XEyes \u00B7 xeyes", "XLogo \u00B7 xlogo"})) << list.transcript();
}

TEST_F(NewcomerTest, TheViewerAnswersVersionAndExplainsAWrongCodeInOneLine) {
  ASSERT_NO_FATAL_FAILURE(startDisplay("640x480x24"));  // the programs' environment names one
  auto& version = run({bin + "/tessline-viewer", "--version"}, "version.log");
  int code = 0;
  ASSERT_TRUE(runToEnd(version, code));
  EXPECT_EQ(code, 0) << version.transcript();
  ASSERT_EQ(version.lines().size(), 1u) << version.transcript();
  EXPECT_EQ(version.lines()[0].text.rfind("tessline-viewer ", 0), 0u) << version.transcript();

  // This code has a service but no key, so it is turned down while the arguments are read, with
  // the same status 64 that a wrong option gives.
  auto& malformed = run({bin + "/tessline-viewer", "corvidale://pair?service=x"}, "malformed.log");
  ASSERT_TRUE(runToEnd(malformed, code));
  EXPECT_EQ(code, 64);
  EXPECT_EQ(malformed.errorOutput(),
            "tessline-viewer: not a pairing code\n"  // a code carries a key: never echoed
            "Try 'tessline-viewer --help' for more information.\n");
}

TEST_F(NewcomerTest, TheViewerNamesAWrongOptionWhereverItStands) {
  ASSERT_NO_FATAL_FAILURE(startDisplay("640x480x24"));
  // Well formed, with a service and a key of 32 hexadecimal digits, so the option is the only
  // thing left to complain about.
  const std::string code = "corvidale://pair?service=Corvidale-0A1B2C3D&key=00112233445566778899AABBCCDDEEFF";
  const struct {
    std::vector<std::string> arguments;
    std::string said;  // the first line on standard error
  } cases[] = {
      {{code, "--no-such-option"}, "tessline-viewer: unknown option '--no-such-option'"},  // last: no value to take
      {{"--no-such-option", code}, "tessline-viewer: unknown option '--no-such-option'"},
      {{code, "--pictures"}, "tessline-viewer: missing value after --pictures"},
      {{code, "--pictures", "many"}, "tessline-viewer: bad --pictures"},
  };
  int runs = 0;
  for (const auto& wrong : cases) {
    std::vector<std::string> arguments = {bin + "/tessline-viewer"};
    arguments.insert(arguments.end(), wrong.arguments.begin(), wrong.arguments.end());
    // The last argument labels a failure. In the second case that is the pairing code, since the
    // wrong option stands before it.
    SCOPED_TRACE(arguments.back());
    // The counter gives each run its own log, wrong-1.log to wrong-4.log.
    auto& viewer = run(arguments, "wrong-" + std::to_string(++runs) + ".log");
    int exitCode = 0;
    ASSERT_TRUE(runToEnd(viewer, exitCode));
    EXPECT_EQ(exitCode, 64);
    // Matching the complete error output makes sure that one reason and one hint are printed and
    // nothing else.
    EXPECT_EQ(viewer.errorOutput(), wrong.said + "\nTry 'tessline-viewer --help' for more information.\n");
  }
}

TEST_F(NewcomerTest, AWrongKeyIsSaidToBeRefusedAndTheTlsDetailWaitsForVerbose) {
  ASSERT_NO_FATAL_FAILURE(startDisplay());
  ASSERT_NE(startPicture({}), 0u);
  ASSERT_TRUE(startHost());
  std::string code = host_->pairingCode();
  const auto key = code.find("key=");
  ASSERT_NE(key, std::string::npos);
  // Position key + 4 is the first digit after "key=". A '0' becomes '1' and anything else becomes
  // '0', so the digit is sure to differ while the code stays well formed: "key=7F..." turns into
  // "key=0F...". The refusal then has to come from the host and not from the viewer's parser.
  code[key + 4] = code[key + 4] == '0' ? '1' : '0';  // one digit off
  const std::string connect = std::string(NetworkNamespace::hostAddress) + ":" + std::to_string(host_->port());

  // Both runs use the same host, so the second also shows that it still answers after refusing a
  // viewer.
  for (const bool verbose : {false, true}) {
    SCOPED_TRACE(verbose ? "--verbose" : "plain");
    std::vector<std::string> arguments = {bin + "/tessline-viewer", code, "--connect", connect, "--pictures", "1",
                                          "--timeout", "10"};
    if (verbose) arguments.push_back("--verbose");
    // Started directly in the network namespace, where the host's address can be reached, and not
    // through run(), which stays outside.
    ChildProcess viewer(ChildProcess::Options{arguments, environment(), network_->name(),
                                              folders_.root() / (verbose ? "verbose.log" : "plain.log")});
    EXPECT_EQ(finish(viewer, 20s), 1);
    const std::string errors = viewer.errorOutput();
    EXPECT_NE(errors.find("The host refused the pairing key."), std::string::npos) << errors;
    // Comparing the two truth values checks both directions: the TLS detail must be missing from
    // the plain run and present in the verbose one.
    EXPECT_EQ(errors.find("bad record mac") != std::string::npos, verbose) << errors;
    // A refused viewer had no session to measure.
    for (const auto& line : viewer.lines()) EXPECT_FALSE(line.text.starts_with("pictures:")) << line.text;
  }
}

}  // namespace
}  // namespace tessline::testing

namespace tessline::testing {
namespace {

// Runs hosts inside the network namespace with a chosen environment, for tests about what the host
// does when something around it is missing or already taken.
class NewcomerHostTest : public EndToEndFixture {
 protected:
  // The fixture's environment with `drop` (names, "NAME=") left out and `extra` added.
  std::vector<std::string> environmentWithout(const std::vector<std::string>& drop,
                                              const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> entries;
    for (const std::string& entry : environment()) {
      bool dropped = false;
      // Names are passed bare, as "DISPLAY", and the "=" is added here. Matching only at the start
      // of the entry means that dropping DISPLAY leaves WAYLAND_DISPLAY alone.
      for (const std::string& name : drop) dropped = dropped || entry.rfind(name + "=", 0) == 0;
      if (!dropped) entries.push_back(entry);
    }
    // Additions do not replace an existing entry. To change a variable, name it in `drop` as well,
    // or the list holds it twice.
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
  }

  struct Ended {
    // Stays -1 when the host did not end in time.
    int code = -1;
    std::string output;  // standard output and error together
  };
  // For hosts expected to end by themselves: one that begins to share would use up the 20 seconds
  // and give -1. The process object is local, so its output is copied into the result before it
  // goes.
  Ended runHost(const std::vector<std::string>& arguments, std::vector<std::string> environment,
                const std::string& log) {
    std::vector<std::string> line = {bin + "/tessline-host"};
    line.insert(line.end(), arguments.begin(), arguments.end());
    ChildProcess host(ChildProcess::Options{line, std::move(environment), network_->name(), folders_.root() / log});
    Ended ended;
    ended.code = finish(host, 20s);
    // Standard output comes first and standard error after it, so the text does not show how the
    // two were interleaved.
    for (const auto& each : host.lines()) ended.output += each.text + "\n";
    ended.output += host.errorOutput();
    return ended;
  }

  // The pids of the dbus-launch processes running now.
  static std::set<std::string> busLaunchers() {
    // pgrep reports a failure status when nothing matches, so the status is ignored and empty
    // output simply gives an empty set.
    auto [status, output] = runCommand("pgrep -x dbus-launch");
    std::set<std::string> pids;
    std::istringstream lines(output);
    for (std::string pid; std::getline(lines, pid);)
      if (!pid.empty()) pids.insert(pid);
    return pids;
  }
};

TEST_F(NewcomerHostTest, TheDisplayOptionIsOursInBothSpellings) {
  ASSERT_NO_FATAL_FAILURE(startDisplay());
  ASSERT_NE(startPicture({}), 0u);
  const Ended list = runHost({"--headless", "--list"}, environment(), "list.log");
  ASSERT_EQ(list.code, 0) << list.output;
  const auto at = list.output.find("display ");
  ASSERT_NE(at, std::string::npos) << list.output;
  // The id runs from behind "display ", 8 characters long, to the next space. With "display 42 "
  // at position 0 the space is found at 10, and 10 - 0 - 8 = 2 characters give "42".
  const std::string id = list.output.substr(at + 8, list.output.find(' ', at + 8) - at - 8);

  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--display", id}, std::vector<std::string>{"--display=" + id}}) {
    SCOPED_TRACE(arguments.back());
    ASSERT_TRUE(startHost(arguments));
    host_->process().signal(SIGINT);
    EXPECT_EQ(finish(host_->process(), 10s), 0) << host_->process().transcript();
    // The first host must be gone before the other spelling is tried, because a second host on the
    // same display is refused.
    host_.reset();
  }
}

TEST_F(NewcomerHostTest, WithoutADisplayItSaysWhichAndWhatToDo) {
  ASSERT_NO_FATAL_FAILURE(startDisplay("640x480x24"));  // the fixture's environment names one; dropped below
  const Ended unset = runHost({"--headless"}, environmentWithout({"DISPLAY"}), "unset.log");
  EXPECT_EQ(unset.code, 1);
  EXPECT_NE(unset.output.find("DISPLAY is not set"), std::string::npos) << unset.output;
  EXPECT_NE(unset.output.find("scripts/run"), std::string::npos) << unset.output;
  // The installed program has no scripts/run beside it: the advice must work without one.
  EXPECT_NE(unset.output.find("Xvfb :99 & (package xvfb), then run DISPLAY=:99 tessline-host --headless."),
            std::string::npos)
      << unset.output;

  // DISPLAY is dropped and added again with another value, so the host sees a display that is set
  // but cannot be opened, which calls for a different message from an unset one.
  const Ended dead = runHost({"--headless"}, environmentWithout({"DISPLAY"}, {"DISPLAY=:249"}), "dead.log");
  EXPECT_EQ(dead.code, 1);
  EXPECT_NE(dead.output.find("cannot open the X display \":249\""), std::string::npos) << dead.output;
  EXPECT_NE(dead.output.find("scripts/run"), std::string::npos) << dead.output;
}

TEST_F(NewcomerHostTest, WithoutRuntimeFolderOrSessionBusItStartsQuietlyAndLaunchesNoBus) {
  ASSERT_NO_FATAL_FAILURE(startDisplay());
  ASSERT_NE(startPicture({}), 0u);
  // Launchers may already be running on the machine, and a network namespace does not hide
  // processes, so only the difference from this set counts.
  const std::set<std::string> before = busLaunchers();
  // Built by hand instead of through startHost, to give the host the reduced environment.
  host_ = std::make_unique<HostProcess>(bin, network_->name(),
                                        environmentWithout({"XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"}),
                                        std::vector<std::string>{}, folders_.root() / "host.log");
  ASSERT_TRUE(host_->waitUntilReady(20s)) << host_->process().transcript();
  host_->process().signal(SIGINT);
  EXPECT_EQ(finish(host_->process(), 10s), 0);
  const std::string transcript = host_->process().transcript();
  EXPECT_EQ(transcript.find("XDG_RUNTIME_DIR"), std::string::npos) << transcript;
  std::vector<std::string> launched;
  for (const std::string& pid : busLaunchers())
    if (!before.count(pid)) launched.push_back(pid);
  EXPECT_TRUE(launched.empty()) << "a session bus was launched for the host";
  // Reached even after the expectation above has failed, so a launched bus does not outlive the
  // test.
  for (const std::string& pid : launched) runCommand("kill " + pid);
}

TEST_F(NewcomerHostTest, ASecondHostOnTheSameDisplayRefusesNamingTheFirst) {
  ASSERT_NO_FATAL_FAILURE(startDisplay());
  ASSERT_NE(startPicture({}), 0u);
  ASSERT_TRUE(startHost());
  const Ended second = runHost({"--headless"}, environment(), "second.log");
  EXPECT_EQ(second.code, 1);
  // The process number must be that of the running first host, so the user knows which one to
  // stop.
  EXPECT_NE(second.output.find("already sharing the display " + xvfb_->name() + " for you (process " +
                               std::to_string(host_->process().pid()) + ")"),
            std::string::npos)
      << second.output;
  // The first goes on, and once it is gone the display is free again.
  host_->process().signal(SIGINT);
  EXPECT_EQ(finish(host_->process(), 10s), 0);
  host_.reset();
  // Starting again on the same display shows that the first host's claim ended with it.
  ASSERT_TRUE(startHost());
}

}  // namespace
}  // namespace tessline::testing
