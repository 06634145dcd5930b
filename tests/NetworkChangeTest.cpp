// The network watch of a real sharing run: the headless host shares a private Xvfb inside a
// network namespace whose primary network is the veth pair the test made (see
// support/NetworkNamespace.h). Changing that network under the running share stops sharing
// within about a second and a half; changing anything else does not.
//
// Needs root (network namespaces), Xvfb, and the programs built beside this one.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/EndToEndFixture.h"

namespace tessline::testing {
namespace {

using namespace std::chrono_literals;
using Clock = ChildProcess::Clock;

constexpr const char* kNetworkChanged = "Sharing stopped because the local network changed.";
constexpr const char* kSharingStopped = "Sharing stopped. Your pairing code has expired.";

// A second network beside the primary one: veth-x (10.88.0.1/24) and veth-y (10.88.0.2/24).
constexpr const char* kSecondNetwork[] = {
    "link add veth-x type veth peer name veth-y", "addr add 10.88.0.1/24 dev veth-x",
    "addr add 10.88.0.2/24 dev veth-y", "link set veth-x up", "link set veth-y up"};

struct ChangeCase {
  const char* name;
  bool secondNetwork;  // made before sharing starts
  bool live;           // a viewer is pulling pictures when the network changes
  const char* change;  // `ip -n NS …`
};

void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }

class NetworkFixture : public EndToEndFixture {
 protected:
  void addSecondNetwork() {
    for (const char* step : kSecondNetwork) {
      auto [status, output] = network_->ip(step);
      ASSERT_EQ(status, 0) << step << ": " << output;
    }
  }
};

class NetworkChangeTest : public NetworkFixture, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(NetworkChangeTest, StopsSharingWithinASecondAndAHalf) {
  const auto& change = GetParam();
  ASSERT_NO_FATAL_FAILURE(startDisplay());
  if (change.secondNetwork) {
    ASSERT_NO_FATAL_FAILURE(addSecondNetwork());
  }
  if (change.live) {
    ASSERT_NE(startPicture({}), 0u);
  }
  ASSERT_TRUE(startHost());
  if (change.live) {
    auto* viewer = &startViewer({"--pictures", "100000", "--timeout", "30"});
    ASSERT_TRUE(viewer->process().waitForLine([](const std::string& l) { return l.rfind("picture 3 ", 0) == 0; }, 20s))
        << viewer->process().transcript();
  }
  // Past the watch's first tick, so that it has seen the network as it was.
  std::this_thread::sleep_for(1200ms);
  const std::size_t before = host_->process().lineCount();

  auto [status, output] = network_->ip(change.change);
  ASSERT_EQ(status, 0) << change.change << ": " << output;
  const auto changedAt = Clock::now();
  const auto stopped = host_->waitForDetail(kNetworkChanged, 5s, before);
  ASSERT_TRUE(stopped) << host_->process().transcript();
  const auto delay = host_->process().lines()[*stopped].at - changedAt;
  EXPECT_LE(delay, 1500ms) << std::chrono::duration<double, std::milli>(delay).count() << " ms";
  RecordProperty("stopMilliseconds", std::to_string(std::chrono::duration<double, std::milli>(delay).count()));

  // The run is over: the host ends by itself. (A viewer cannot hear of it: with the address gone
  // the host's side of the connection has nothing to send from.)
  const auto ended = host_->process().waitExit(10s);
  ASSERT_TRUE(ended) << "the host kept running after sharing stopped";
  EXPECT_TRUE(WIFEXITED(*ended)) << "wait status " << *ended;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, NetworkChangeTest,
    ::testing::Values(ChangeCase{"addressRemovedWhileReady", false, false, "addr del 10.77.0.1/24 dev veth-h"},
                      ChangeCase{"addressRemovedDuringSession", false, true, "addr del 10.77.0.1/24 dev veth-h"},
                      ChangeCase{"defaultRouteMovedToAnotherNetwork", true, false,
                                 "route replace default via 10.88.0.2 dev veth-x"}),
    [](const auto& info) { return std::string(info.param.name); });

class UnrelatedChangeTest : public NetworkFixture {};

TEST_F(UnrelatedChangeTest, ANewNetworkBesideThePrimaryOneLeavesSharingOn) {
  ASSERT_NO_FATAL_FAILURE(startDisplay());
  ASSERT_TRUE(startHost());
  std::this_thread::sleep_for(1200ms);
  ASSERT_NO_FATAL_FAILURE(addSecondNetwork());
  auto [status, output] = network_->ip("addr add 10.77.0.9/24 dev veth-v");
  ASSERT_EQ(status, 0) << output;

  // Three ticks of the watch.
  EXPECT_FALSE(host_->waitForDetail(kNetworkChanged, 3s)) << host_->process().transcript();
  host_->process().signal(SIGTERM);
  EXPECT_TRUE(hostEndedWith(kSharingStopped, 0));
}

}  // namespace
}  // namespace tessline::testing
