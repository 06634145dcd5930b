// The headless host sharing a GNOME Wayland session end to end: a headless Mutter of the test's
// own (HeadlessMutter.h) showing a full-screen Wayland window in two known colours that logs its
// clicks and typed text, the host on the Nearby route with the Mutter backend, and the reference
// viewer, both inside a network namespace of the test's own. The session bus listens on a socket
// path, which the namespace reaches as well as the test does.
//
// Needs root (network namespaces), mutter, pipewire and wireplumber, and the programs built
// beside this one.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/HeadlessMutter.h"
#include "support/JpegPicture.h"
#include "support/NetworkNamespace.h"
#include "support/SharingProcesses.h"

namespace tessline::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kBin = TESSLINE_BIN_DIR;
constexpr int kTop[3] = {0x20, 0x60, 0xc0}, kBottom[3] = {0xe0, 0x80, 0x20};

int finish(ChildProcess& process, ChildProcess::Clock::duration limit) {
  const auto status = process.waitExit(limit);
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

class MutterEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace";
    for (const char* program : {"/usr/bin/mutter", "/usr/bin/pipewire", "/usr/bin/wireplumber"})
      if (!fs::exists(program)) GTEST_SKIP() << program << " is not installed";
    ASSERT_TRUE(folders_.made());
    mutter_ = std::make_unique<HeadlessMutter>();
    ASSERT_TRUE(mutter_->ready()) << "headless mutter did not come up; logs in " << mutter_->logs();
    NetworkNamespace::removeLeftovers("gnome");
    std::string failure;
    network_ = NetworkNamespace::make("gnome", failure);
    ASSERT_TRUE(network_) << failure;

    ChildProcess::Options options;
    options.arguments = {kBin + "/tessline-solid-window", "#2060c0", "#e08020"};
    options.environment = mutter_->environment();
    options.environment.push_back("QT_QPA_PLATFORM=wayland");
    options.errorLog = folders_.root() / "window.log";
    window_ = std::make_unique<ChildProcess>(std::move(options));
    ASSERT_TRUE(window_->waitForLine([](const std::string& line) { return line.rfind("shown", 0) == 0; }, 20s))
        << "the Wayland window did not show; logs in " << mutter_->logs();
  }

  void TearDown() override {
    viewer_.reset();
    host_.reset();
    window_.reset();
    network_.reset();
    mutter_.reset();
  }

  // The host's and viewer's environment: the run's own folders in the GNOME session, and no X display.
  std::vector<std::string> environment() const {
    std::vector<std::string> entries = folders_.environment(
        "", {"WAYLAND_DISPLAY=" + std::string(HeadlessMutter::kWaylandDisplay),
             "XDG_RUNTIME_DIR=" + mutter_->runtimeDir().string(),
             "PIPEWIRE_RUNTIME_DIR=" + mutter_->runtimeDir().string(),
             "DBUS_SESSION_BUS_ADDRESS=" + mutter_->busAddress(), "QT_QPA_PLATFORM=wayland"});
    std::erase_if(entries, [](const std::string& entry) { return entry.rfind("DISPLAY=", 0) == 0; });
    return entries;
  }

  ::testing::AssertionResult startHost(const std::vector<std::string>& arguments) {
    host_ = std::make_unique<HostProcess>(kBin, network_->name(), environment(), arguments,
                                          folders_.root() / "host.log");
    if (host_->waitUntilReady(30s)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the host did not get ready to pair:\n" << host_->process().transcript();
  }

  ViewerProcess& startViewer(const std::vector<std::string>& arguments) {
    viewer_ = std::make_unique<ViewerProcess>(kBin, network_->name(), environment(), host_->pairingCode(),
                                              NetworkNamespace::hostAddress, host_->port(), arguments,
                                              folders_.root() / "viewer.log");
    return *viewer_;
  }

  RunFolders folders_;
  std::unique_ptr<HeadlessMutter> mutter_;
  std::unique_ptr<NetworkNamespace> network_;
  std::unique_ptr<ChildProcess> window_;
  std::unique_ptr<HostProcess> host_;
  std::unique_ptr<ViewerProcess> viewer_;
};

// The virtual monitor at 1920 × 1080 showing the window's two halves; a still screen gives one
// picture and then none (Mutter 43 sends no damage: equal buffers are dropped by the host).
TEST_F(MutterEndToEndTest, TheViewerSeesTheWindowAndAStillScreenGivesOnePicture) {
  ASSERT_TRUE(startHost({"--backend", "mutter", "--verbose"}));
  EXPECT_NE(host_->process().errorOutput().find("backend mutter"), std::string::npos)
      << host_->process().errorOutput();
  auto& viewer = startViewer({"--pictures", "2", "--timeout", "6", "--save", folders_.pictures().string()});
  EXPECT_EQ(finish(viewer.process(), 30s), 1) << "the viewer got a second picture of a still screen:\n"
                                              << viewer.process().transcript();
  const auto statuses = viewer.statuses();
  ASSERT_FALSE(statuses.empty()) << viewer.process().transcript();
  EXPECT_EQ(statuses.front().value("desktopWidth", 0.0), 1920);
  EXPECT_EQ(statuses.front().value("desktopHeight", 0.0), 1080);
  // The closing figures are its last line, which may still be on its way when it has ended.
  viewer.process().waitForLine([](const std::string& l) { return l.rfind("{\"figures\":", 0) == 0; }, 5s);
  const auto figures = viewer.figures();
  ASSERT_TRUE(figures) << viewer.process().transcript();
  EXPECT_EQ(figures->value("pictures", -1), 1);

  const auto picture = decodeJpeg(picturePath(folders_.pictures(), 1));
  ASSERT_TRUE(picture) << "the first picture is not a JPEG";
  EXPECT_EQ(picture->width, 1920);
  EXPECT_EQ(picture->height, 1080);
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{10, 10}, {1900, 500}, {960, 270}})
    EXPECT_TRUE(near(*picture, x, y, kTop)) << x << "," << y;
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{10, 1070}, {1900, 600}, {960, 810}})
    EXPECT_TRUE(near(*picture, x, y, kBottom)) << x << "," << y;
}

// A click at a known place of the picture and typed text reach the window.
TEST_F(MutterEndToEndTest, AClickAndTypedTextArriveInTheWindow) {
  ASSERT_TRUE(startHost({"--backend", "mutter"}));
  auto& viewer = startViewer({"--pictures", "1", "--timeout", "20", "--linger", "2", "--input", "click:0.25:0.75",
                              "--input", "text:0:0:hello"});
  EXPECT_EQ(finish(viewer.process(), 40s), 0) << viewer.process().transcript();

  const auto pressed = window_->waitForLine([](const std::string& line) { return line.rfind("press ", 0) == 0; }, 10s);
  ASSERT_TRUE(pressed) << "no click arrived:\n" << window_->transcript() << host_->process().transcript();
  int x = 0, y = 0, button = 0;
  ASSERT_EQ(std::sscanf(window_->lines()[*pressed].text.c_str(), "press %d %d %d", &x, &y, &button), 3);
  EXPECT_NEAR(x, 480, 2);
  EXPECT_NEAR(y, 810, 2);
  EXPECT_EQ(button, 1);  // Qt::LeftButton

  // Each line is matched once, in order: the typed characters add up.
  std::string typed;
  window_->waitForLine(
      [&](const std::string& line) {
        if (line.rfind("typed ", 0) == 0) typed += line.substr(6);
        return typed == "hello";
      },
      10s);
  EXPECT_EQ(typed, "hello") << window_->transcript();
}

// The viewer's text reaches the window's clipboard, and the window's text the viewer, through
// the remote-desktop session's selection calls.
TEST_F(MutterEndToEndTest, TheClipboardCarriesTextBothWays) {
  ASSERT_TRUE(startHost({"--backend", "mutter", "--repeat"}));
  const std::string fromViewer = "Gr\u00fc\u00dfe vom iPhone \u2014 \u2713";
  std::size_t mark = host_->process().lineCount();
  auto& writer = startViewer({"--pictures", "1", "--timeout", "20", "--linger", "2", "--desk",
                              "writeClipboard:" + fromViewer, "--input", "text:0:0:p"});
  EXPECT_EQ(finish(writer.process(), 40s), 0) << writer.process().transcript();
  const auto written = writer.deskReplies();
  ASSERT_EQ(written.size(), 1u) << writer.process().transcript();
  EXPECT_EQ(written[0].value("message", ""), "Copied to Mac clipboard");
  const auto pasted = window_->waitForLine([](const std::string& l) { return l.rfind("clipboard ", 0) == 0; }, 10s);
  ASSERT_TRUE(pasted) << window_->transcript();
  EXPECT_EQ(window_->lines()[*pasted].text, "clipboard " + fromViewer);

  ASSERT_TRUE(host_->waitUntilReady(30s, mark)) << host_->process().transcript();
  mark = host_->process().lineCount();
  auto& copier = startViewer({"--pictures", "1", "--timeout", "20", "--linger", "1", "--input", "text:0:0:c"});
  EXPECT_EQ(finish(copier.process(), 40s), 0) << copier.process().transcript();
  ASSERT_TRUE(window_->waitForLine([](const std::string& l) { return l == "copied"; }, 10s)) << window_->transcript();
  ASSERT_TRUE(host_->waitUntilReady(30s, mark)) << host_->process().transcript();
  auto& reader = startViewer({"--pictures", "1", "--timeout", "20", "--linger", "1", "--desk", "readClipboard"});
  EXPECT_EQ(finish(reader.process(), 40s), 0) << reader.process().transcript();
  const auto read = reader.deskReplies();
  ASSERT_EQ(read.size(), 1u) << reader.process().transcript();
  EXPECT_EQ(read[0].value("clipboard", ""), "copied in the window \u2713") << read[0].dump();
}

}  // namespace
}  // namespace tessline::testing
