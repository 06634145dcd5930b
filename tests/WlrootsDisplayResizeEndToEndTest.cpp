// The viewer changes a wlroots desktop's size, end to end: the headless host shares a headless
// sway of the test's own (HeadlessSway.h) with the wlroots backend, the reference viewer picks the
// smallest offered size and asks for it over real TLS, and a Wayland client of the test's own
// tells what the output really shows. Host and viewer run in a network namespace of the test's
// own; the compositor's socket is a path, which the namespace reaches too.
//
// The size must hold while the viewer is connected and come back when the session ends, and
// soon after a kill of the host (its guardian puts it back).
//
// Needs root (network namespaces), sway, and the programs built beside this one.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/WlrootsDisplays.h"
#include "support/ChildProcess.h"
#include "support/DisplayResizeSteps.h"
#include "support/HeadlessSway.h"
#include "support/NetworkNamespace.h"
#include "support/SharingProcesses.h"

namespace tessline::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kBin = TESSLINE_BIN_DIR;

class WlrootsDisplayResizeEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace";
    if (!fs::exists("/usr/bin/sway")) GTEST_SKIP() << "sway is not installed";
    ASSERT_TRUE(folders_.made());
    sway_ = std::make_unique<HeadlessSway>();
    ASSERT_TRUE(sway_->ready()) << "headless sway did not come up; log in " << sway_->logs();
    auto displays = platform::desktop::WlrootsDisplays::open(sway_->waylandDisplay());
    ASSERT_TRUE(displays) << displays.error().description;
    displays_ = std::move(*displays);
    ASSERT_EQ(shown(), kOriginal);
    NetworkNamespace::removeLeftovers("wlresize");
    std::string failure;
    network_ = NetworkNamespace::make("wlresize", failure);
    ASSERT_TRUE(network_) << failure;
  }

  void TearDown() override {
    viewer_.reset();
    host_.reset();
    network_.reset();
    displays_.reset();
    sway_.reset();
  }

  // What the output shows now, to any client of the compositor.
  DesktopSize shown() const {
    const auto mode = displays_->currentMode(displays_->mainDisplay());
    return mode ? DesktopSize{mode->pixelWidth, mode->pixelHeight} : DesktopSize{};
  }

  bool waitUntilShown(DesktopSize size, std::chrono::seconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (shown() != size) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  fs::path journal() const { return folders_.root() / "state" / "tessline" / "wlroots-display-mode"; }

  std::vector<std::string> environment() const {
    std::vector<std::string> entries =
        folders_.environment("", {"WAYLAND_DISPLAY=" + sway_->waylandDisplay(), "QT_QPA_PLATFORM=wayland"});
    std::erase_if(entries, [](const std::string& entry) { return entry.rfind("DISPLAY=", 0) == 0; });
    return entries;
  }

  ::testing::AssertionResult startHost(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--backend", "wlroots", "--allow-resize"});
    host_ = std::make_unique<HostProcess>(kBin, network_->name(), environment(), arguments,
                                          folders_.root() / "host.log");
    if (host_->waitUntilReady(30s)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the host did not get ready to pair:\n" << host_->process().transcript();
  }

  // A viewer that switches to the smallest offered size, then stays `linger` seconds.
  ViewerProcess& startViewer(double linger) {
    viewer_ = startResizingViewer(kBin, network_->name(), environment(), *host_, linger, folders_.root() / "viewer.log");
    return *viewer_;
  }

  static constexpr DesktopSize kOriginal{1920, 1080};
  RunFolders folders_;
  std::unique_ptr<HeadlessSway> sway_;
  std::unique_ptr<platform::desktop::WlrootsDisplays> displays_;
  std::unique_ptr<NetworkNamespace> network_;
  std::unique_ptr<HostProcess> host_;
  std::unique_ptr<ViewerProcess> viewer_;
};

TEST_F(WlrootsDisplayResizeEndToEndTest, TheChosenSizeHoldsWhileConnectedAndTheOriginalReturnsWhenTheViewerLeaves) {
  ASSERT_TRUE(startHost({"--repeat"}));
  ViewerProcess& viewer = startViewer(3);
  const auto choice = waitUntilApplied(viewer);
  ASSERT_TRUE(choice);
  EXPECT_NE(choice->size, kOriginal);
  EXPECT_EQ(shown(), choice->size);
  EXPECT_TRUE(fs::exists(journal())) << "owed while applied";

  ASSERT_TRUE(viewerLeavesAndHostIsReadyAgain(viewer, *host_));
  EXPECT_EQ(shown(), kOriginal);
  EXPECT_FALSE(fs::exists(journal())) << "nothing owed any more";
}

TEST_F(WlrootsDisplayResizeEndToEndTest, AfterTheHostIsKilledItsGuardianPutsTheSizeBack) {
  ASSERT_TRUE(startHost({}));
  ViewerProcess& viewer = startViewer(30);
  const auto choice = waitUntilApplied(viewer);
  ASSERT_TRUE(choice);
  ASSERT_EQ(shown(), choice->size);

  ASSERT_TRUE(killHost(*host_));
  EXPECT_TRUE(waitUntilShown(kOriginal, 10s)) << "still " << shown();
  EXPECT_FALSE(fs::exists(journal())) << "nothing owed any more";
  EXPECT_TRUE(viewer.process().waitExit(10s)) << "the viewer sees its connection close";
}

}  // namespace
}  // namespace tessline::testing
