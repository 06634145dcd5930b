// The viewer finds a Nearby host by the service name of its pairing code alone, the way the phone
// does: it asks a real Avahi daemon for the instance the real headless host advertises, and
// connects where it leads. The daemon, its system bus, the display and both programs run in a
// private network namespace that this test process enters, so no announcement leaves the
// machine: the namespace has only lo and a veth pair of its own, the host's side (10.213.8.1)
// carrying the default route so that it is the primary network.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "XvfbServer.h"
#include "support/ChildProcess.h"
#include "support/NetworkNamespace.h"
#include "support/PrivateAvahi.h"
#include "support/SharingProcesses.h"

namespace tessline::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kHostAddress[] = "10.213.8.1";
constexpr char kKey[] = "0123456789ABCDEF0123456789ABCDEF";
const std::string kBin = TESSLINE_BIN_DIR;

bool have(const std::string& program) { return runCommand("command -v " + program).first == 0; }

// One namespace, bus, Avahi daemon and display for the whole suite: a process enters a network
// namespace once, and the daemon keeps fixed run-time paths.
class NearbyDiscoveryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (geteuid() != 0) return skip("a private network namespace needs root");
    for (const char* program : {"avahi-daemon", "dbus-daemon", "dbus-send", "Xvfb", "ip"})
      if (!have(program)) return skip(std::string(program) + " is not installed");
    for (const char* program : {"tessline-host", "tessline-viewer"})
      if (!fs::exists(kBin + "/" + program)) return skip(std::string(program) + " is not built in " + kBin);
    if (unshare(CLONE_NEWNET) != 0) return fail("unshare(CLONE_NEWNET) failed");
    if (auto [status, output] = runCommand(
            "ip link set lo up && ip link add tn0 type veth peer name tn1 && "
            "ip addr add 10.213.8.1/24 dev tn0 && ip addr add 10.213.8.2/24 dev tn1 && "
            "ip link set tn0 multicast on up && ip link set tn1 up && ip route add default via 10.213.8.2 dev tn0");
        status != 0)
      return fail("could not set up the namespace's interfaces: " + output);

    dir_ = fs::temp_directory_path() / ("tessline-nearby-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    if (auto error = avahi_.start(dir_, "tn0")) return fail(*error);
    busAddress_ = avahi_.busAddress();

    xvfb_ = new XvfbServer();
    if (xvfb_->name().empty()) return fail("Xvfb did not start");
  }

  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
    avahi_.stop();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  void SetUp() override {
    if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
    ASSERT_TRUE(failure_.empty()) << failure_;
    ASSERT_TRUE(folders_.made());
  }

  void TearDown() override {
    viewer_.reset();
    host_.reset();
  }

  // Both programs see the private system bus unless told otherwise.
  std::vector<std::string> environment(const std::string& busAddress = busAddress_) const {
    return folders_.environment(xvfb_->name(), {"DBUS_SYSTEM_BUS_ADDRESS=" + busAddress});
  }

  // Each viewer writes its error output to a file of its own.
  ChildProcess& startViewer(const std::string& code, const std::vector<std::string>& environment) {
    viewer_.reset();
    viewer_ = std::make_unique<ChildProcess>(ChildProcess::Options{
        {kBin + "/tessline-viewer", code, "--pictures", "1", "--json", "--verbose"}, environment, {},
        folders_.root() / ("viewer-" + std::to_string(++viewers_) + ".log")});
    return *viewer_;
  }

  static int exitCode(ChildProcess& process, ChildProcess::Clock::duration limit) {
    const auto status = process.waitExit(limit);
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }

  static void skip(std::string reason) { skipReason_ = std::move(reason); }
  static void fail(std::string reason) { failure_ = std::move(reason); }

  RunFolders folders_;
  std::unique_ptr<HostProcess> host_;
  std::unique_ptr<ChildProcess> viewer_;
  int viewers_ = 0;

  static inline fs::path dir_;
  static inline std::string busAddress_;
  static inline PrivateAvahi avahi_;
  static inline XvfbServer* xvfb_ = nullptr;
  static inline std::string skipReason_, failure_;
};

TEST_F(NearbyDiscoveryTest, TheViewerFindsTheHostByItsServiceNameAndGetsAPicture) {
  host_ = std::make_unique<HostProcess>(kBin, std::string(), environment(), std::vector<std::string>{},
                                        folders_.root() / "host.log");
  ASSERT_TRUE(host_->waitUntilReady(20s)) << host_->process().transcript();
  const std::string code = host_->pairingCode();
  ASSERT_EQ(code.rfind("corvidale://pair?service=", 0), 0u) << code;

  // Only the code: where the host listens comes from Avahi.
  auto& viewer = startViewer(code, environment());
  ASSERT_EQ(exitCode(viewer, 30s), 0) << viewer.transcript() << "host:\n" << host_->process().transcript();
  const std::string service = code.substr(code.find("service=") + 8, code.find('&') - code.find("service=") - 8);
  EXPECT_TRUE(viewer.waitForLine(
      [&](const std::string& line) {
        return line == "found " + service + " at " + kHostAddress + " port " + std::to_string(host_->port());
      },
      0s))
      << viewer.transcript();
  EXPECT_TRUE(viewer.waitForLine([](const std::string& line) { return line.rfind("picture 1 ", 0) == 0; }, 0s))
      << viewer.transcript();
}

TEST_F(NearbyDiscoveryTest, AServiceThatCannotBeFoundEndsTheViewerWithAPlainReason) {
  struct Case {
    const char* what;
    std::string busAddress;
  };
  const std::vector<Case> cases = {
      {"no host advertises the name", busAddress_},
      {"there is no system bus to ask", "unix:path=" + (dir_ / "no-such-bus").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto& viewer = startViewer(std::string("corvidale://pair?service=Corvidale-0DDC0DE0&key=") + kKey,
                               environment(c.busAddress));
    // The resolver gives up after 5 s; the viewer's own deadline (30 s) must not be what ends it.
    const auto started = ChildProcess::Clock::now();
    EXPECT_EQ(exitCode(viewer, 15s), 1) << viewer.transcript();
    EXPECT_LT(ChildProcess::Clock::now() - started, 10s);
    EXPECT_NE(viewer.errorOutput().find("tessline-viewer: Could not find Corvidale-0DDC0DE0 on the local network: "),
              std::string::npos)
        << viewer.transcript();
    EXPECT_FALSE(viewer.waitForLine([](const std::string& line) { return line.rfind("pictures:", 0) == 0; }, 0s))
        << "the viewer reported a session it never had:\n" << viewer.transcript();
  }
}

}  // namespace
}  // namespace tessline::testing
