// Remote access end to end, on the loopback of a network namespace of the test's own: the real
// headless host keeps its WebSocket to a real tessline-relay, whose enrolment list holds what
// `tessline-host --private-beta-id` prints; the reference viewer takes the remote code on its
// standard input and reaches the host through the relay. The credential lives in a real Secret
// Service (gnome-keyring on a private bus). Pictures flow through the relay; the relay's death
// makes the host reconnect until it is back; a second device is refused; and after
// `--forget-remote-device` the old code's tokens no longer match.
//
// Needs root (the namespace), Xvfb, dbus-daemon, gnome-keyring-daemon, and the programs built
// beside this one.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/QSettingsDefaults.h"
#include "support/EndToEndFixture.h"
#include "support/PrivateSecretService.h"
#include "support/TestCertificates.h"

namespace tessline::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kRelayPort = 47810;
const std::string kRelayURL = "ws://127.0.0.1:" + std::to_string(kRelayPort);

bool isRemoteCode(const std::string& code) {
  return code.size() == 19 + 32 + 1 + 32 && code.starts_with("corvidale://remote#") && code[19 + 32] == '.';
}

class RemoteRouteTest : public EndToEndFixture {
 protected:
  void SetUp() override {
    EndToEndFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!fs::exists(bin + "/tessline-relay")) GTEST_SKIP() << "tessline-relay is not built in " << bin;
    for (const char* program : {"dbus-daemon", "gnome-keyring-daemon"})
      if (!have(program)) GTEST_SKIP() << "the " << program << " program is not installed";
    if (auto failure = secrets_.start()) GTEST_SKIP() << *failure;
    for (const std::string& entry : secrets_.environment())
      if (entry.starts_with("DBUS_SESSION_BUS_ADDRESS=")) bus_ = entry;
    ASSERT_FALSE(bus_.empty());
  }

  void TearDown() override {
    relay_.reset();
    EndToEndFixture::TearDown();
  }

  // `tessline-host ARGUMENTS` run to its end on the test's display and keyring; its exit code
  // and standard output.
  std::pair<int, std::string> runHostCommand(const std::vector<std::string>& arguments) {
    std::vector<std::string> line = {bin + "/tessline-host"};
    line.insert(line.end(), arguments.begin(), arguments.end());
    ChildProcess command({line, environment({bus_}), network_->name(),
                          folders_.root() / ("command-" + std::to_string(++commands_) + ".log")});
    const int code = finish(command, 60s);
    std::string output;
    for (const auto& printed : command.lines()) output += printed.text + "\n";
    return {code, output + command.errorOutput()};
  }

  // Enrols this computer's keyring with the relay: its list holds what the host prints.
  ::testing::AssertionResult enrol() {
    const auto [status, identifier] = runHostCommand({"--private-beta-id"});
    if (status != 0 || identifier.size() != 65)
      return ::testing::AssertionFailure() << "--private-beta-id ended with " << status << ": " << identifier;
    identifier_ = identifier;
    std::ofstream(folders_.root() / "enrolled") << identifier;
    return ::testing::AssertionSuccess();
  }

  // The relay on the namespace's loopback, once it accepts connections; `tls` adds its
  // certificate and key.
  ::testing::AssertionResult startRelay(const std::vector<std::string>& tls = {}) {
    std::vector<std::string> line = {bin + "/tessline-relay", "--listen", "127.0.0.1:" + std::to_string(kRelayPort),
                                     "--enrolled", (folders_.root() / "enrolled").string()};
    line.insert(line.end(), tls.begin(), tls.end());
    relay_ = std::make_unique<ChildProcess>(ChildProcess::Options{
        line, environment(), network_->name(), folders_.root() / ("relay-" + std::to_string(++relays_) + ".log")});
    for (auto deadline = Clock::now() + 20s; Clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
      if (relayAccepts()) return ::testing::AssertionSuccess();
      if (relay_->waitExit(0s)) break;
    }
    return ::testing::AssertionFailure() << "the relay did not start:\n" << relay_->transcript();
  }

  // A TCP connection to the relay's port from inside the namespace.
  bool relayAccepts() {
    bool accepted = false;
    std::thread probe([&] {
      const int ns = open(("/run/netns/" + network_->name()).c_str(), O_RDONLY | O_CLOEXEC);
      if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) return;
      close(ns);
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(kRelayPort);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      accepted = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
      close(fd);
    });
    probe.join();
    return accepted;
  }

  // A viewer that reads `code` from its standard input and keeps its identifier in `deviceFile`.
  std::unique_ptr<ChildProcess> startRemoteViewer(const std::string& code, const fs::path& deviceFile,
                                                 const std::vector<std::string>& extra = {}) {
    std::vector<std::string> line = {bin + "/tessline-viewer", "-", "--relay", relayURL_, "--device-file",
                                     deviceFile.string(), "--pictures", "3", "--verbose", "--timeout", "20"};
    line.insert(line.end(), extra.begin(), extra.end());
    ChildProcess::Options options{line, environment(), network_->name(),
                                  folders_.root() / ("viewer-" + std::to_string(++viewerRuns_) + ".log")};
    options.input = code + "\n";
    return std::make_unique<ChildProcess>(std::move(options));
  }

  std::optional<std::size_t> waitForPhase(const std::string& phase, Clock::duration limit, std::size_t from) {
    return host_->waitForEvent([&](const nlohmann::json& event) { return event.value("phase", "") == phase; }, limit,
                               from);
  }

  static int pictures(const ChildProcess& viewer) {
    int count = 0;
    for (const auto& line : viewer.lines()) count += line.text.starts_with("picture ");
    return count;
  }

  PrivateSecretService secrets_;
  std::string bus_;
  std::string identifier_;  // the private beta identifier and its line feed
  std::string relayURL_ = kRelayURL;  // where the viewers find the relay
  std::unique_ptr<ChildProcess> relay_;
  int relays_ = 0, viewerRuns_ = 0, commands_ = 0;
};

TEST_F(RemoteRouteTest, PicturesFlowThroughTheRelayToTheBoundDeviceAlone) {
  ASSERT_NO_FATAL_FAILURE(startDisplay("1280x720x24"));
  ASSERT_NE(startPicture({}), 0ul);

  ASSERT_TRUE(enrol());
  const std::string identifier = identifier_;
  ASSERT_TRUE(startRelay());

  ASSERT_TRUE(startHost({"--route", "remote", "--relay", kRelayURL}, {bus_}));
  const std::string code = host_->pairingCode();
  ASSERT_TRUE(isRemoteCode(code)) << code;
  auto& host = host_->process();
  for (const auto& line : host.lines()) EXPECT_EQ(line.text.find(identifier.substr(0, 64)), std::string::npos);

  // The first device pairs, and its identifier is kept for the owner alone.
  const fs::path deviceA = folders_.root() / "device-a", deviceB = folders_.root() / "device-b";
  std::size_t mark = host.lineCount();
  auto first = startRemoteViewer(code, deviceA);
  ASSERT_EQ(finish(*first, 40s), 0) << first->transcript() << "host:\n" << host.transcript();
  EXPECT_EQ(pictures(*first), 3) << first->transcript();
  EXPECT_TRUE(std::ranges::any_of(first->lines(), [](const auto& line) { return line.text.starts_with("pictures: 3 in "); }))
      << first->transcript();
  EXPECT_EQ(fs::status(deviceA).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(waitForPhase("Live session", 0s, mark)) << host.transcript();
  // The session's end closes the bridge; the host reconnects at once, now for its paired device.
  ASSERT_TRUE(waitForPhase("Ready for your Pellix", 20s, mark)) << host.transcript();

  // Another device identifier is refused, and the bound one is let in again.
  mark = host.lineCount();
  auto stranger = startRemoteViewer(code, deviceB);
  EXPECT_EQ(finish(*stranger, 40s), 1) << stranger->transcript();
  EXPECT_NE(stranger->errorOutput().find("The host refused this device."), std::string::npos) << stranger->transcript();
  EXPECT_EQ(pictures(*stranger), 0);
  for (const auto& line : stranger->lines()) EXPECT_FALSE(line.text.starts_with("pictures:")) << line.text;
  EXPECT_FALSE(waitForPhase("Live session", 0s, mark)) << host.transcript();
  ASSERT_TRUE(waitForPhase("Ready for your Pellix", 20s, mark)) << host.transcript();

  // The relay dies: the host says it reconnects, and is back once the relay is.
  mark = host.lineCount();
  relay_->signal(SIGKILL);
  ASSERT_TRUE(relay_->waitExit(10s));
  const auto reconnecting = host_->waitForEvent(
      [](const nlohmann::json& event) {
        return event.value("phase", "") == "Reconnecting" &&
               event.value("detail", "") ==
                   "Reconnecting to Tessline. Check this Mac\u2019s internet connection and beta enrollment.";
      },
      30s, mark);
  ASSERT_TRUE(reconnecting) << host.transcript();
  std::this_thread::sleep_for(3s);  // a few failed attempts, with their back-off
  ASSERT_TRUE(startRelay());
  // The longest wait between two attempts is 20 s.
  ASSERT_TRUE(waitForPhase("Ready for your Pellix", 45s, *reconnecting)) << host.transcript();
  mark = host.lineCount();
  auto again = startRemoteViewer(code, deviceA);
  ASSERT_EQ(finish(*again, 40s), 0) << again->transcript() << "host:\n" << host.transcript();
  EXPECT_EQ(pictures(*again), 3);
  EXPECT_TRUE(waitForPhase("Live session", 0s, mark)) << host.transcript();

  // A running host keeps its own copy of the credential: the command-line forget waits for it.
  const auto [busyStatus, busyOutput] = runHostCommand({"--forget-remote-device"});
  EXPECT_EQ(busyStatus, 1) << busyOutput;
  EXPECT_NE(busyOutput.find("another Tessline host of yours is running (process " + std::to_string(host.pid()) + ")"),
            std::string::npos)
      << busyOutput;

  host.signal(SIGTERM);
  ASSERT_TRUE(host.waitExit(20s)) << host.transcript();
  const auto [forgetStatus, forgetOutput] = runHostCommand({"--forget-remote-device"});
  EXPECT_EQ(forgetStatus, 0) << forgetOutput;
  EXPECT_NE(forgetOutput.find("Pellix revoked. Start sharing to pair again."), std::string::npos) << forgetOutput;
  const auto [idAfter, identifierAfter] = runHostCommand({"--private-beta-id"});
  EXPECT_EQ(identifierAfter, identifier) << "the computer stays enrolled";

  // A new start shows a new code; the old one no longer reaches this host, even from the device
  // that was bound.
  ASSERT_TRUE(startHost({"--route", "remote", "--relay", kRelayURL}, {bus_}));
  const std::string newCode = host_->pairingCode();
  ASSERT_TRUE(isRemoteCode(newCode)) << newCode;
  EXPECT_NE(newCode.substr(19, 32), code.substr(19, 32)) << "a new key";
  EXPECT_EQ(newCode.substr(52), code.substr(52)) << "the same beta";
  auto& newHost = host_->process();
  mark = newHost.lineCount();
  auto old = startRemoteViewer(code, deviceA);
  EXPECT_EQ(finish(*old, 40s), 1) << old->transcript();
  EXPECT_EQ(pictures(*old), 0);
  EXPECT_FALSE(waitForPhase("Live session", 0s, mark)) << newHost.transcript();
  auto paired = startRemoteViewer(newCode, deviceA);
  EXPECT_EQ(finish(*paired, 40s), 0) << paired->transcript() << "host:\n" << newHost.transcript();
  EXPECT_EQ(pictures(*paired), 3);
}

// The command-line forget tells what became of the pairing: nothing to revoke is no failure, a
// keyring it cannot reach is (the old pairing stays in force).
TEST_F(RemoteRouteTest, TheForgetCommandFailsWhenTheKeyringCannotBeRead) {
  ASSERT_NO_FATAL_FAILURE(startDisplay("640x480x24"));
  const auto [noneStatus, noneOutput] = runHostCommand({"--forget-remote-device"});
  EXPECT_EQ(noneStatus, 0) << noneOutput;
  EXPECT_EQ(noneOutput, "Remote access stopped.\n");

  ASSERT_TRUE(enrol());  // a credential is stored now
  secrets_.stopKeyring();
  const auto [lockedStatus, lockedOutput] = runHostCommand({"--forget-remote-device"});
  EXPECT_EQ(lockedStatus, 1) << lockedOutput;
  // Said for the command line: there is no menu item to choose here.
  EXPECT_EQ(lockedOutput,
            "Remote sharing is off. Unlock your login keyring (Passwords and Keys) and run tessline-host "
            "--forget-remote-device again to revoke pairing.\n");
}

// A self-hosted relay with an authority of its own: trusted through --ca-file or the setting
// "tls.caFile" beside the system's authorities, and through nothing else.
TEST_F(RemoteRouteTest, ASelfHostedRelayIsTrustedThroughTheExtraAuthorityAlone) {
  TestCertificates certificates;
  if (auto failure = certificates.make()) GTEST_SKIP() << *failure;
  ASSERT_NO_FATAL_FAILURE(startDisplay("1280x720x24"));
  ASSERT_NE(startPicture({}), 0ul);
  ASSERT_TRUE(enrol());
  ASSERT_TRUE(startRelay({"--cert", certificates.serverCertificate(), "--key", certificates.serverKey()}));
  const std::string secureURL = "wss://127.0.0.1:" + std::to_string(kRelayPort);
  relayURL_ = secureURL;
  const std::string settings = (folders_.root() / "config" / "tessline" / "host.conf").string();

  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string setting;  // "tls.caFile"; empty: not set
    bool trusted;
  };
  const Case cases[] = {
      {"the system's authorities alone", {}, "", false},
      {"another authority", {"--ca-file", certificates.otherAuthority()}, "", false},
      {"the option wins over the setting", {"--ca-file", certificates.otherAuthority()}, certificates.authority(), false},
      {"the relay's authority by option", {"--ca-file", certificates.authority()}, "", true},
      {"the relay's authority by setting", {}, certificates.authority(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      platform::desktop::QSettingsDefaults defaults(settings);
      if (c.setting.empty()) defaults.remove("tls.caFile");
      else defaults.setValue("tls.caFile", c.setting);
    }
    std::vector<std::string> arguments = {"--route", "remote", "--relay", secureURL};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    host_ = std::make_unique<HostProcess>(bin, network_->name(), environment({bus_}), arguments,
                                          folders_.root() / "host.log");
    const auto outcome = host_->waitForEvent(
        [](const nlohmann::json& event) {
          const std::string phase = event.value("phase", "");
          return phase == "Ready to pair" || phase == "Ready for your Pellix" || phase == "Reconnecting";
        },
        30s);
    ASSERT_TRUE(outcome) << host_->process().transcript();
    const std::string phase = nlohmann::json::parse(host_->process().lines()[*outcome].text)["phase"];
    // Paired in an earlier case, the host waits for its device without a code.
    EXPECT_EQ(phase == "Ready to pair" || phase == "Ready for your Pellix", c.trusted) << host_->process().transcript();
    if (c.trusted && phase == "Ready to pair") {
      // The viewer trusts the relay the same way, and pictures come through it.
      ASSERT_TRUE(host_->waitUntilReady(0s));
      auto viewer = startRemoteViewer(host_->pairingCode(), folders_.root() / "device", {"--ca-file", certificates.authority()});
      EXPECT_EQ(finish(*viewer, 40s), 0) << viewer->transcript() << "host:\n" << host_->process().transcript();
      EXPECT_EQ(pictures(*viewer), 3);
    }
    host_->process().signal(SIGTERM);
    ASSERT_TRUE(host_->process().waitExit(20s));
    // A refused certificate is the relay connection's failure, shown as "Reconnecting"; nothing of
    // the socket's own goes to standard error.
    const std::string printed = host_->process().errorOutput();
    EXPECT_EQ(printed.find("QIODevice"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("QSslSocket"), std::string::npos) << printed;
  }

  // An authority file that cannot be read stops the start, with the reason.
  const auto [status, output] = runHostCommand({"--headless", "--route", "remote", "--relay", secureURL, "--ca-file",
                                                (folders_.root() / "missing.pem").string()});
  EXPECT_EQ(status, 1) << output;
  EXPECT_NE(output.find("missing.pem"), std::string::npos) << output;
  // Plain ws:// leads to this computer only; any other address is refused before anything starts.
  const auto [plainStatus, plainOutput] =
      runHostCommand({"--headless", "--route", "remote", "--relay", "ws://relay.example:8080"});
  EXPECT_EQ(plainStatus, 64) << plainOutput;
  EXPECT_NE(plainOutput.find("--relay takes a wss:// address, or a ws:// one to a loopback address"), std::string::npos)
      << plainOutput;
}

}  // namespace
}  // namespace tessline::testing
