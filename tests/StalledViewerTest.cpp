// A viewer that keeps asking for pictures and stops reading them: the real headless host shares a
// 3840 × 2160 Xvfb with a detailed moving picture (pictures of megabytes), the reference viewer
// reads a few pictures and then only sends `next` every 50 ms. The host's memory must stay within a
// few pictures however long that goes on, and once the viewer's socket has taken nothing for the
// stall limit the host drops it as a lost viewer and offers sharing again.
//
// Needs root (network namespaces), Xvfb, and the programs built beside this one.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/EndToEndFixture.h"

namespace tessline::testing {
namespace {

using namespace std::chrono_literals;

// The resident set of `pid`, in bytes, from /proc; none when it is gone.
std::optional<long> residentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    long kilobytes = 0;
    if (std::sscanf(line.c_str(), "VmRSS: %ld kB", &kilobytes) == 1) return kilobytes * 1024;
  }
  return std::nullopt;
}

class StalledViewerTest : public EndToEndFixture {
 protected:
  // The run's environment, without ASan's quarantine: it keeps freed memory resident, so every
  // picture ever made would count.
  std::vector<std::string> hostEnvironment() const {
    std::vector<std::string> entries = environment();
    for (std::string& entry : entries)
      if (entry.rfind("ASAN_OPTIONS=", 0) == 0) entry += ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
    return entries;
  }
};

TEST_F(StalledViewerTest, HostMemoryStaysWithinAFewPicturesThenTheViewerIsDroppedAndSharingOffered) {
  ASSERT_NO_FATAL_FAILURE(startDisplay("3840x2160x24"));
  ASSERT_NE(startPicture({"--detail"}), 0u);
  host_ = std::make_unique<HostProcess>(bin, network_->name(), hostEnvironment(), std::vector<std::string>{"--repeat"},
                                        folders_.root() / "host.log");
  ASSERT_TRUE(host_->waitUntilReady(20s)) << host_->process().transcript();
  const std::size_t readyLines = host_->process().lines().size();

  // The first few pictures may still be at the default size, until the asked size is in force.
  ViewerProcess& viewer = startViewer({"--capture-size", "3840", "--pictures", "12", "--stop-reading", "--timeout", "90"});
  const auto stopped =
      viewer.process().waitForLine([](const std::string& l) { return l == "stopped reading"; }, 30s);
  ASSERT_TRUE(stopped) << viewer.process().transcript();
  long picture = 0;
  for (const auto& line : viewer.process().lines()) {
    int number = 0;
    long bytes = 0;
    if (std::sscanf(line.text.c_str(), "picture %d %ld bytes", &number, &bytes) == 2 && number == 12) picture = bytes;
  }
  ASSERT_GE(picture, 1000 * 1000) << "the pictures must be a megabyte or more\n" << viewer.process().transcript();

  // The viewer asks 20 times a second; before the bound every answer stayed in the host.
  const pid_t pid = host_->process().pid();
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(3s);  // the socket buffers fill first
  const std::optional<long> baseline = residentBytes(pid);
  ASSERT_TRUE(baseline);
  long highest = *baseline;
  std::optional<std::size_t> lost;
  while (std::chrono::steady_clock::now() - start < 60s) {
    if (const auto now = residentBytes(pid)) highest = std::max(highest, *now);
    lost = host_->waitForDetail("The viewer disconnected. Start sharing for a fresh pairing code.", 250ms, readyLines);
    if (lost) break;
  }
  const auto took = std::chrono::steady_clock::now() - start;
  std::printf("resident set %ld → %ld bytes over %.1f s, pictures of %ld bytes\n", *baseline, highest,
              std::chrono::duration<double>(took).count(), picture);
  EXPECT_LE(highest - *baseline, 4 * picture)
      << "grew from " << *baseline << " to " << highest << " bytes with pictures of " << picture;
  ASSERT_TRUE(lost) << "the stalled viewer was never dropped:\n" << host_->process().transcript();
  EXPECT_GE(took, 25s) << "dropped before the stall limit";
  EXPECT_TRUE(host_->waitUntilReady(20s, *lost)) << "no new pairing code:\n" << host_->process().transcript();
  EXPECT_NE(finish(viewer, 20s), 0) << viewer.process().transcript();
}

}  // namespace
}  // namespace tessline::testing
