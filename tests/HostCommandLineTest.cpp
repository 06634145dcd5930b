// The headless host's --port, --qr and --verbose, its answer to a wrong command line, and the
// viewer's --verbose, driven as a user would: the real programs on a private Xvfb, in a network
// namespace of the test's own (where every port is free until the test takes one).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/EndToEndFixture.h"

namespace tessline::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kPort = 47001;

class HostCommandLineTest : public EndToEndFixture {
 protected:
  void SetUp() override {
    EndToEndFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(startDisplay("800x600x24"));
    ASSERT_NE(startPicture({}), 0u);
  }

  // A viewer with `code`, in the namespace, to its end; its exit code.
  int runViewer(const std::string& code, std::uint16_t port, const std::string& log,
                const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments = {bin + "/tessline-viewer", code, "--connect",
                                          std::string(NetworkNamespace::hostAddress) + ":" + std::to_string(port),
                                          "--pictures", "1", "--timeout", "15"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    ChildProcess viewer(ChildProcess::Options{arguments, environment(), network_->name(), folders_.root() / log});
    return finish(viewer, 30s);
  }

  // What zbarimg reads in `file`: its last line (it may first say that it found no system bus);
  // empty when it reads nothing.
  static std::string scan(const std::filesystem::path& file) {
    auto [status, output] = runCommand("zbarimg --quiet --raw '" + file.string() + "' 2>/dev/null");
    while (!output.empty() && output.back() == '\n') output.pop_back();
    const auto lastBreak = output.rfind('\n');
    return status == 0 ? output.substr(lastBreak == std::string::npos ? 0 : lastBreak + 1) : std::string();
  }

  static std::string keyOf(const std::string& code) {
    const auto at = code.find("key=");
    return at == std::string::npos ? std::string() : code.substr(at + 4, code.find('&', at) - at - 4);
  }
};

TEST_F(HostCommandLineTest, AFixedPortIsListenedOnAndTakenAgainAtOnceByTheNextRun) {
  if (!have("python3")) GTEST_SKIP() << "python3 is not installed";
  ASSERT_TRUE(startHost({"--port", std::to_string(kPort), "--verbose"}));
  EXPECT_EQ(host_->port(), kPort);
  // A connection the host closes first (here one that never began its handshake, open as the
  // host stops) stays in TIME_WAIT on the host's port after the host is gone; the next run must
  // listen there all the same.
  ChildProcess client(ChildProcess::Options{
      {programPath("python3"), "-c",
       "import socket, sys\n"
       "c = socket.create_connection((sys.argv[1], int(sys.argv[2])))\n"
       "print('connected', flush=True)\n"
       "c.recv(1)\n"
       "c.close()\n"
       "print('closed', flush=True)\n",
       NetworkNamespace::hostAddress, std::to_string(kPort)},
      environment(), network_->name(), folders_.root() / "client.log"});
  ASSERT_TRUE(client.waitForLine([](const std::string& line) { return line == "connected"; }, 10s));
  for (int i = 0; i < 200 && host_->process().errorOutput().find(" accepted") == std::string::npos; ++i)
    std::this_thread::sleep_for(50ms);
  ASSERT_NE(host_->process().errorOutput().find(" accepted"), std::string::npos) << host_->process().transcript();
  host_->process().signal(SIGINT);
  ASSERT_EQ(finish(host_->process(), 10s), 0) << host_->process().transcript();
  ASSERT_TRUE(client.waitForLine([](const std::string& line) { return line == "closed"; }, 10s));
  host_.reset();

  ASSERT_TRUE(startHost({"--port=" + std::to_string(kPort)}));
  EXPECT_EQ(host_->port(), kPort);
  EXPECT_EQ(runViewer(host_->pairingCode(), kPort, "viewer.log"), 0);
}

TEST_F(HostCommandLineTest, APortInUseIsRefusedInPlainWordsWithNoCodeToScan) {
  if (!have("python3")) GTEST_SKIP() << "python3 is not installed";
  // Another program listens on the port, on every address of the namespace.
  ChildProcess other(ChildProcess::Options{
      {programPath("python3"), "-c",
       "import socket, sys, time\n"
       "s = socket.socket(socket.AF_INET6)\n"
       "s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)\n"
       "s.bind(('::', int(sys.argv[1])))\n"
       "s.listen()\n"
       "print('listening', flush=True)\n"
       "time.sleep(60)\n",
       std::to_string(kPort)},
      environment(), network_->name(), folders_.root() / "other.log"});
  ASSERT_TRUE(other.waitForLine([](const std::string& line) { return line == "listening"; }, 10s))
      << other.transcript();
  const std::string refusal = "Port " + std::to_string(kPort) + " is already in use by another program.";

  // A code printed here could never pair, and a QR file would be scanned by someone.
  const std::filesystem::path picture = folders_.root() / "code.png";
  HostProcess host(bin, network_->name(), environment(),
                   {"--port", std::to_string(kPort), "--qr", picture.string()}, folders_.root() / "host.log");
  EXPECT_EQ(finish(host.process(), 20s), 1) << host.process().transcript();
  EXPECT_NE(host.lastDetail().find(refusal), std::string::npos) << host.process().transcript();
  for (const auto& event : host.events()) {
    EXPECT_FALSE(event.contains("pairingCode")) << event.dump();
    EXPECT_FALSE(event.contains("listening")) << event.dump();
  }
  EXPECT_FALSE(std::filesystem::exists(picture));

  // The same as a person reads it: the refusal, and neither a code nor its QR code.
  ChildProcess plain(ChildProcess::Options{{bin + "/tessline-host", "--headless", "--port", std::to_string(kPort)},
                                           environment(), network_->name(), folders_.root() / "plain.log"});
  EXPECT_EQ(finish(plain, 20s), 1) << plain.transcript();
  std::string printed;
  for (const auto& line : plain.lines()) printed += line.text + "\n";
  EXPECT_NE(printed.find(refusal), std::string::npos) << printed;
  EXPECT_EQ(printed.find("Pairing code"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("\u2580"), std::string::npos) << "a QR code in\n" << printed;
}

// A wrong command line is answered before anything starts, as a Debian command answers: what is
// wrong in one line after the program's name, then where the options are told, on standard
// error; nothing on standard output.
TEST_F(HostCommandLineTest, AWrongCommandLineIsSaidInOneLineWithAPointerToHelp) {
  struct Case {
    std::vector<std::string> arguments;
    std::string said;
  };
  std::vector<Case> cases = {
      {{"--headless", "--no-such-option"}, "unknown option '--no-such-option'"},
      {{"--headless", "--no-such-option=3"}, "unknown option '--no-such-option=3'"},
      {{"--headless", "share"}, "unexpected argument 'share'"},
      {{"--headless", "--sound=yes"}, "option '--sound' takes no value"},
      {{"--headless", "--port"}, "--port takes a port number from 1 to 65535"},  // last: no value to take
      {{"--headless", "--route", "wifi"}, "--route takes nearby, usb, account, tailscale or remote"},
      {{"--autostart", "maybe"}, "--autostart takes on or off"},
      {{"--check-updates", "--port", "1"}, "option '--port' does not go with --check-updates"},
      {{"--check-updates", "--updates-url"}, "--updates-url takes an https:// address"},
  };
  for (const std::string port : {"0", "65536", "80a", "-1", ""})
    cases.push_back({{"--headless", "--port=" + port}, "--port takes a port number from 1 to 65535"});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::string line;
    for (const auto& argument : c.arguments) line += " " + argument;
    SCOPED_TRACE("tessline-host" + line);
    std::vector<std::string> arguments = {bin + "/tessline-host"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    ChildProcess host(ChildProcess::Options{arguments, environment(), network_->name(),
                                            folders_.root() / ("wrong-" + std::to_string(i) + ".log")});
    EXPECT_EQ(finish(host, 10s), 64);
    EXPECT_EQ(host.errorOutput(), "tessline-host: " + c.said + "\nTry 'tessline-host --help' for more information.\n");
    EXPECT_TRUE(host.lines().empty()) << host.transcript();
  }
}

// On an X display with no Wayland session: the probe takes X11, a forced x11 is the same, a
// Wayland backend is refused with its reason, and a name that is no backend is a wrong option.
TEST_F(HostCommandLineTest, TheBackendIsProbedOrForcedAndListed) {
  struct Case {
    std::vector<std::string> arguments;
    int code;
    std::string output;  // the line expected first on standard output, or how standard error starts
  };
  const std::vector<Case> cases = {
      {{"--list"}, 0, "backend x11"},
      {{"--list", "--backend", "x11"}, 0, "backend x11"},
      // Not here, whether built or not: one sentence of its own.
      {{"--list", "--backend=wlroots"}, 1, "tessline-host: "},
      {{"--list", "--backend", "gnome"}, 64,
       "tessline-host: --backend takes x11, mutter or wlroots\nTry 'tessline-host --help' for more information.\n"},
  };
  std::vector<std::string> env = environment();
  std::erase_if(env, [](const std::string& entry) { return entry.rfind("WAYLAND_DISPLAY=", 0) == 0; });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.arguments.back());
    std::vector<std::string> arguments = {bin + "/tessline-host", "--headless"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    ChildProcess host(ChildProcess::Options{arguments, env, network_->name(),
                                            folders_.root() / ("backend-" + std::to_string(i) + ".log")});
    EXPECT_EQ(finish(host, 20s), c.code) << host.transcript();
    if (c.code == 0) {
      ASSERT_FALSE(host.lines().empty()) << host.transcript();
      EXPECT_EQ(host.lines().front().text, c.output) << host.transcript();
    } else {
      const std::string errors = host.errorOutput();
      EXPECT_EQ(errors.rfind(c.output, 0), 0u) << errors;
      // A refusal is one sentence; a wrong option is all of `output`.
      if (c.code == 1) {
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
      } else {
        EXPECT_EQ(errors, c.output);
      }
    }
  }
}

TEST_F(HostCommandLineTest, TheQrPictureHoldsTheCodeThePrintedTextHoldsAndFollowsEachNewCode) {
  if (!have("zbarimg")) GTEST_SKIP() << "zbarimg is not installed";
  const std::filesystem::path picture = folders_.root() / "code.png";
  ASSERT_TRUE(startHost({"--qr", picture.string(), "--repeat"}));
  const std::string first = host_->pairingCode();
  EXPECT_EQ(scan(picture), first);

  // The viewer leaves; with --repeat the host shares again with a fresh code, and the file follows.
  const std::size_t before = host_->process().lineCount();
  ASSERT_EQ(runViewer(first, host_->port(), "viewer.log"), 0);
  ASSERT_TRUE(host_->waitUntilReady(20s, before)) << host_->process().transcript();
  ASSERT_NE(host_->pairingCode(), first);
  EXPECT_EQ(scan(picture), host_->pairingCode());
}

TEST_F(HostCommandLineTest, AQrFileThatCannotBeWrittenIsSaidAndSharingGoesOn) {
  const std::filesystem::path picture = folders_.root() / "no-such-folder" / "code.png";
  ASSERT_TRUE(startHost({"--qr", picture.string()}));
  bool said = false;
  for (const auto& event : host_->events())
    said = said || event.value("error", "").rfind("Could not write the QR code to " + picture.string() + ": ", 0) == 0;
  EXPECT_TRUE(said) << host_->process().transcript();
  EXPECT_EQ(runViewer(host_->pairingCode(), host_->port(), "viewer.log"), 0);
}

TEST_F(HostCommandLineTest, VerboseTellsEachConnectionAndHandshakeButNoKeyOrCode) {
  ASSERT_TRUE(startHost({"--verbose", "--repeat"}));
  const std::string code = host_->pairingCode();
  const std::uint16_t port = host_->port();
  const std::string key = keyOf(code);
  ASSERT_FALSE(key.empty()) << code;
  std::string wrong = code;
  const auto digit = wrong.find("key=") + 4;
  wrong[digit] = wrong[digit] == '0' ? '1' : '0';

  EXPECT_EQ(runViewer(wrong, host_->port(), "wrong.log"), 1);
  // One viewer in session, and a second one that the host turns away meanwhile.
  const std::size_t before = host_->process().lineCount();
  ChildProcess first(ChildProcess::Options{
      {bin + "/tessline-viewer", code, "--connect",
       std::string(NetworkNamespace::hostAddress) + ":" + std::to_string(host_->port()), "--pictures", "1",
       "--linger", "3", "--timeout", "20", "--verbose"},
      environment(), network_->name(), folders_.root() / "first.log"});
  ASSERT_TRUE(host_->waitForEvent([](const nlohmann::json& e) { return e.value("phase", "") == "Live session"; }, 20s,
                                  before))
      << host_->process().transcript();
  EXPECT_EQ(runViewer(code, host_->port(), "second.log"), 1);
  EXPECT_EQ(finish(first, 30s), 0) << first.transcript();
  ASSERT_TRUE(host_->waitUntilReady(20s, before + 1)) << host_->process().transcript();

  const std::string hostLog = host_->process().errorOutput();
  for (const std::string& expected :
       {"listening on " + std::string(NetworkNamespace::hostAddress) + ":", std::string("advertising _corvidale._tcp on "),
        std::string("connection from 10.77.0."), std::string(" accepted"), std::string(": handshake failed: "),
        std::string(": handshake done"), std::string(" refused"), std::string("route nearby: sharing started"),
        std::string("route nearby: sharing ended (the viewer left)"), std::string("backend x11\n")})
    EXPECT_NE(hostLog.find(expected), std::string::npos) << "no \"" << expected << "\" in\n" << hostLog;
  const std::string viewerErrors = first.errorOutput();
  EXPECT_NE(viewerErrors.find("TLS connection to " + std::string(NetworkNamespace::hostAddress) + ":" +
                              std::to_string(port) + ": handshake done"),
            std::string::npos)
      << viewerErrors;

  // Neither log carries a key or a code, the first run's or the second's.
  for (const std::string& secret : {key, keyOf(host_->pairingCode()), std::string("corvidale://")}) {
    EXPECT_EQ(hostLog.find(secret), std::string::npos) << secret;
    EXPECT_EQ(viewerErrors.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace tessline::testing
