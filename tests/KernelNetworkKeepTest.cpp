// The host's network state keeps what it read from the kernel until the kernel announces a
// change: a network that stays as it is is read once, however often it is asked, and every kind
// of change the network watch cares about is seen once its announcement has come. Runs in a
// network namespace of its own (the test's main thread enters it), so the changes touch nothing
// else. Needs root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include <QCoreApplication>

#include "support/NetworkNamespace.h"
#include "platform/linux/LinuxNetworkState.h"
#include "platform/linux/QtLoop.h"

namespace {

using namespace tessline::platform;
using namespace tessline::platform::desktop;
using tessline::testing::NetworkNamespace;

constexpr Duration kPatience = seconds(10);

class KernelNetworkKeepTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "KernelNetworkKeepTest";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  }

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root (network namespaces)";
    std::string failure;
    network_ = NetworkNamespace::make("keep", failure);
    ASSERT_NE(network_, nullptr) << failure;
    home_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int inside = open(("/var/run/netns/" + network_->name()).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(inside, 0);
    ASSERT_EQ(setns(inside, CLONE_NEWNET), 0);
    close(inside);
    state_ = std::make_unique<LinuxNetworkState>(
        "/proc", "/sys",
        [this] {
          ++reads_;
          return LinuxNetworkState::systemInterfaceAddresses();
        },
        nullptr, true);
  }

  void TearDown() override {
    state_.reset();
    if (home_ >= 0) {
      EXPECT_EQ(setns(home_, CLONE_NEWNET), 0);
      close(home_);
    }
    network_.reset();
  }

  void change(const std::string& step) {
    auto [status, output] = network_->ip(step);
    ASSERT_EQ(status, 0) << step << ": " << output;
  }

  bool hasAddress(const std::string& text) const {
    const auto addresses = state_->interfaceAddresses();
    return std::any_of(addresses.begin(), addresses.end(), [&](const auto& entry) { return entry.address == text; });
  }

  std::unique_ptr<NetworkNamespace> network_;
  int home_ = -1;
  std::unique_ptr<LinuxNetworkState> state_;
  int reads_ = 0;
};

TEST_F(KernelNetworkKeepTest, AnUnchangedNetworkIsReadOnce) {
  const auto service = state_->primaryService(AddressFamily::ipv4);
  ASSERT_TRUE(service);
  EXPECT_EQ(service->interface, NetworkNamespace::hostInterface);
  EXPECT_EQ(service->router, std::optional<std::string>(NetworkNamespace::viewerAddress));
  const int first = reads_;
  EXPECT_GE(first, 1);
  // A few seconds of the network watch's questions, the loop running between them.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(state_->primaryService(AddressFamily::ipv4), service);
    QtLoop::spinUntil([] { return false; }, seconds(0.1));
  }
  EXPECT_EQ(reads_, first) << "the addresses were read again with nothing changed";
}

TEST_F(KernelNetworkKeepTest, EachKindOfChangeIsSeen) {
  ASSERT_TRUE(state_->primaryService(AddressFamily::ipv4));
  ASSERT_TRUE(hasAddress(NetworkNamespace::hostAddress));

  change("addr add 10.77.0.9/24 dev veth-h");
  EXPECT_TRUE(QtLoop::spinUntil([&] { return hasAddress("10.77.0.9"); }, kPatience)) << "an address came";
  change("addr del 10.77.0.9/24 dev veth-h");
  EXPECT_TRUE(QtLoop::spinUntil([&] { return !hasAddress("10.77.0.9"); }, kPatience)) << "an address went";

  change("route replace default via 10.77.0.3 dev veth-h");
  EXPECT_TRUE(QtLoop::spinUntil(
      [&] {
        const auto service = state_->primaryService(AddressFamily::ipv4);
        return service && service->router == std::optional<std::string>("10.77.0.3");
      },
      kPatience))
      << "the default route took another router";
  change("route del default");
  EXPECT_TRUE(QtLoop::spinUntil([&] { return !state_->primaryService(AddressFamily::ipv4); }, kPatience))
      << "the default route went";

  // A link going down takes its routes with it, and its addresses' up flag.
  change("route add default via 10.77.0.2 dev veth-h");
  ASSERT_TRUE(QtLoop::spinUntil([&] { return state_->primaryService(AddressFamily::ipv4).has_value(); }, kPatience));
  change("link set veth-h down");
  EXPECT_TRUE(QtLoop::spinUntil(
      [&] {
        const auto addresses = state_->interfaceAddresses();
        return std::any_of(addresses.begin(), addresses.end(), [](const auto& entry) {
          return entry.interface == NetworkNamespace::hostInterface && !entry.up;
        });
      },
      kPatience))
      << "the link went down";
  EXPECT_FALSE(state_->primaryService(AddressFamily::ipv4));
}

}  // namespace
