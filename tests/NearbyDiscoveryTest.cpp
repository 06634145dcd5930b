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

#include "support/ChildProcess.h"
#include "support/NetworkNamespace.h"
#include "support/AvahiNamespaceSuite.h"
#include "support/SharingProcesses.h"

namespace tessline::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kHostAddress[] = "10.213.8.1";
constexpr char kKey[] = "0123456789ABCDEF0123456789ABCDEF";

class NearbyDiscoveryTest : public AvahiNamespaceSuite {
 protected:
  static void SetUpTestSuite() { setUpSuite({"tn", "10.213.8", "nearby"}); }

  void TearDown() override {
    viewer_.reset();
    host_.reset();
  }

  // Both programs see the private system bus unless told otherwise.
  std::vector<std::string> environment(const std::string& busAddress = avahiBus()) const {
    return AvahiNamespaceSuite::environment(busAddress);
  }

  // Each viewer writes its error output to a file of its own.
  ChildProcess& startViewer(const std::string& code, const std::vector<std::string>& environment) {
    viewer_.reset();
    viewer_ = std::make_unique<ChildProcess>(ChildProcess::Options{
        {bin + "/tessline-viewer", code, "--pictures", "1", "--json", "--verbose"}, environment, {},
        nextViewerLog()});
    return *viewer_;
  }

  std::unique_ptr<ChildProcess> viewer_;
};

TEST_F(NearbyDiscoveryTest, TheViewerFindsTheHostByItsServiceNameAndGetsAPicture) {
  host_ = std::make_unique<HostProcess>(bin, std::string(), environment(), std::vector<std::string>{},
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
      {"no host advertises the name", avahiBus()},
      {"there is no system bus to ask", "unix:path=" + (folders_.root() / "no-such-bus").string()},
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
