// The Tailscale route end to end: the real headless host shares over a point-to-point tunnel
// interface whose address lies in 100.64.0.0/10, inside a network namespace of the test's own
// (a tun device the test makes; the host's route check reads the interface as it would read
// Tailscale's). The reference viewer takes the away pass on its standard input, connects, leaves,
// and comes back with the same pass while the host shows "Tailscale ready".
//
// Needs root (network namespaces, tun devices), Xvfb, and the programs built beside this one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "support/EndToEndFixture.h"

namespace tessline::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTailscaleAddress = "100.101.102.103";

class TailscaleRouteTest : public EndToEndFixture {
 protected:
  void TearDown() override {
    EndToEndFixture::TearDown();
    if (tunnel_ >= 0) close(tunnel_);
  }

  // A tun device made inside the namespace and held open by this process, so that it has its
  // carrier as a tunnel whose daemon runs does. Packets sent into it are read by nobody.
  bool makeTunnel(const char* name) {
    std::thread maker([&] {
      const int ns = open(("/run/netns/" + network_->name()).c_str(), O_RDONLY | O_CLOEXEC);
      if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) return;
      close(ns);
      const int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
      if (fd < 0) return;
      ifreq request{};
      request.ifr_flags = IFF_TUN | IFF_NO_PI;
      std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
      if (ioctl(fd, TUNSETIFF, &request) != 0) return static_cast<void>(close(fd));
      tunnel_ = fd;
    });
    maker.join();
    return tunnel_ >= 0;
  }
  int tunnel_ = -1;

  // A viewer in the namespace (one picture: the screen stands still) that reads the pass from its standard input, so that the key is
  // in no argument list.
  ChildProcess& startPassViewer(const std::string& pass) {
    ChildProcess::Options options{{bin + "/tessline-viewer", "-", "--pictures", "1", "--verbose", "--timeout", "20"},
                                  environment(), network_->name(),
                                  folders_.root() / ("viewer-" + std::to_string(++viewerCount_) + ".log")};
    options.input = pass + "\n";
    helpers_.push_back(std::make_unique<ChildProcess>(std::move(options)));
    return *helpers_.back();
  }
  int viewerCount_ = 0;
};

TEST_F(TailscaleRouteTest, TheViewerLeavesAndComesBackWithTheSamePass) {
  ASSERT_TRUE(makeTunnel("tailscale0")) << std::strerror(errno);
  for (const std::string step :
       {std::string("link set tailscale0 up"),
        std::string("addr add ") + kTailscaleAddress + " peer 100.101.102.104 dev tailscale0"}) {
    auto [status, output] = network_->ip(step);
    ASSERT_EQ(status, 0) << step << ": " << output;
  }
  ASSERT_NO_FATAL_FAILURE(startDisplay());
  ASSERT_TRUE(startHost({"--route", "tailscale"}));
  const std::string pass = host_->pairingCode();
  ASSERT_TRUE(pass.starts_with(std::string("corvidale://away?host=") + kTailscaleAddress + "&port=" +
                               std::to_string(host_->port()) + "&key="))
      << pass;
  const auto expires = std::stoll(pass.substr(pass.find("&expires=") + 9));
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_GT(expires, now + 28800 - 60);
  EXPECT_LE(expires, now + 28800);

  ChildProcess& first = startPassViewer(pass);
  ASSERT_EQ(finish(first, 30s), 0) << first.transcript() << "host:\n" << host_->process().transcript();
  EXPECT_TRUE(first.waitForLine([](const std::string& line) { return line.starts_with("picture 1 "); }, 0s));
  const auto left = host_->waitForEvent(
      [](const nlohmann::json& event) {
        return event.value("phase", "") == "Tailscale ready" &&
               event.value("detail", "") == "Reconnect from Tessline on your iPhone while the Tailscale pass is active.";
      },
      10s);
  ASSERT_TRUE(left) << host_->process().transcript();

  ChildProcess& second = startPassViewer(pass);
  ASSERT_EQ(finish(second, 30s), 0) << second.transcript() << "host:\n" << host_->process().transcript();
  EXPECT_TRUE(second.waitForLine([](const std::string& line) { return line.starts_with("picture 1 "); }, 0s));
  EXPECT_TRUE(host_->waitForEvent([](const nlohmann::json& event) { return event.value("phase", "") == "Live session"; },
                                  0s, *left))
      << "the second viewer had a session of its own:\n" << host_->process().transcript();
  EXPECT_TRUE(host_->waitForEvent([](const nlohmann::json& event) { return event.value("phase", "") == "Tailscale ready"; },
                                  10s, *left + 1))
      << host_->process().transcript();
  EXPECT_FALSE(host_->process().waitExit(0s)) << "the run goes on under the pass";
}

}  // namespace
}  // namespace tessline::testing
