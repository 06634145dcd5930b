// The headless host sharing a wlroots desktop end to end: a headless sway of the test's own
// (HeadlessSway.h) showing a full-screen Wayland window, the host on the Nearby route with the
// wlroots backend, and the reference viewer, both inside a network namespace of the test's own.
// The compositor's socket is a path, which the namespace reaches as well as the test does.
//
// Needs root (network namespaces), sway, and the programs built beside this one.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/HeadlessSway.h"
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

class WlrootsEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace";
    if (!fs::exists("/usr/bin/sway")) GTEST_SKIP() << "sway is not installed";
    ASSERT_TRUE(folders_.made());
    sway_ = std::make_unique<HeadlessSway>();
    ASSERT_TRUE(sway_->ready()) << "headless sway did not come up; log in " << sway_->logs();
    NetworkNamespace::removeLeftovers("wlroots");
    std::string failure;
    network_ = NetworkNamespace::make("wlroots", failure);
    ASSERT_TRUE(network_) << failure;
  }

  void TearDown() override {
    viewer_.reset();
    host_.reset();
    window_.reset();
    network_.reset();
    sway_.reset();
  }

  // Shows `arguments` (a Wayland client of the test's) full-screen and waits until it says so.
  void showWindow(std::vector<std::string> arguments, const std::string& shown) {
    ChildProcess::Options options;
    options.arguments = std::move(arguments);
    options.environment = sway_->environment();
    options.environment.push_back("QT_QPA_PLATFORM=wayland");
    options.errorLog = folders_.root() / "window.log";
    window_ = std::make_unique<ChildProcess>(std::move(options));
    ASSERT_TRUE(window_->waitForLine([&](const std::string& line) { return line.rfind(shown, 0) == 0; }, 20s))
        << "the Wayland window did not show:\n" << window_->transcript();
  }

  // The host's and viewer's environment: the run's own folders on the wlroots desktop, and no X display.
  std::vector<std::string> environment() const {
    std::vector<std::string> entries =
        folders_.environment("", {"WAYLAND_DISPLAY=" + sway_->waylandDisplay(), "QT_QPA_PLATFORM=wayland"});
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
  std::unique_ptr<HeadlessSway> sway_;
  std::unique_ptr<NetworkNamespace> network_;
  std::unique_ptr<ChildProcess> window_;
  std::unique_ptr<HostProcess> host_;
  std::unique_ptr<ViewerProcess> viewer_;
};

// The output at 1920 × 1080 showing the window's two halves; a still screen gives one picture
// and then none (screencopy waits for damage).
TEST_F(WlrootsEndToEndTest, TheViewerSeesTheWindowAndAStillScreenGivesOnePicture) {
  showWindow({kBin + "/tessline-solid-window", "#2060c0", "#e08020"}, "shown");
  ASSERT_TRUE(startHost({"--backend", "wlroots", "--verbose"}));
  EXPECT_NE(host_->process().errorOutput().find("backend wlroots"), std::string::npos)
      << host_->process().errorOutput();
  auto& viewer = startViewer({"--pictures", "2", "--timeout", "6", "--save", folders_.pictures().string()});
  EXPECT_EQ(finish(viewer.process(), 30s), 1) << "the viewer got a second picture of a still screen:\n"
                                              << viewer.process().transcript();
  const auto statuses = viewer.statuses();
  ASSERT_FALSE(statuses.empty()) << viewer.process().transcript();
  EXPECT_EQ(statuses.front().value("desktopWidth", 0.0), 1920);
  EXPECT_EQ(statuses.front().value("desktopHeight", 0.0), 1080);
  // The exit can be seen before the reader has the last lines.
  viewer.process().waitForLine([](const std::string& line) { return line.rfind("{\"figures\":", 0) == 0; }, 10s);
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

// A click at a known place of the picture and typed text reach the window. The host starts
// first: sway has no input devices of its own, and a client only takes up the seat's pointer and
// keyboard once the host's virtual ones exist.
TEST_F(WlrootsEndToEndTest, AClickAndTypedTextArriveInTheWindow) {
  ASSERT_TRUE(startHost({"--backend", "wlroots"}));
  showWindow({kBin + "/tessline-event-log-window"}, "shown 1920x1080");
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

  // The window logs each typed character's code point in hex; they add up in order.
  std::string typed;
  window_->waitForLine(
      [&](const std::string& line) {
        unsigned point = 0;
        if (std::sscanf(line.c_str(), "key %x", &point) == 1) typed += static_cast<char>(point);
        return typed == "hello";
      },
      10s);
  EXPECT_EQ(typed, "hello") << window_->transcript();
}

// The viewer's text reaches the desktop's clipboard, and another program's text the viewer,
// through data control: wl-paste and wl-copy stand for the programs on the desktop.
TEST_F(WlrootsEndToEndTest, TheClipboardCarriesTextBothWays) {
  if (!fs::exists("/usr/bin/wl-copy")) GTEST_SKIP() << "wl-clipboard is not installed";
  ASSERT_TRUE(startHost({"--backend", "wlroots", "--repeat"}));
  const std::string fromViewer = "Gr\u00fc\u00dfe vom iPhone \u2014 \u2713";
  std::size_t mark = host_->process().lineCount();
  auto& writer = startViewer({"--pictures", "1", "--timeout", "20", "--linger", "1", "--desk",
                              "writeClipboard:" + fromViewer});
  EXPECT_EQ(finish(writer.process(), 40s), 0) << writer.process().transcript();
  const auto written = writer.deskReplies();
  ASSERT_EQ(written.size(), 1u) << writer.process().transcript();
  EXPECT_EQ(written[0].value("message", ""), "Copied to Mac clipboard");
  const auto clipboardTool = [&](std::vector<std::string> arguments) {
    ChildProcess::Options options;
    options.arguments = std::move(arguments);
    options.environment = sway_->environment();
    options.errorLog = folders_.root() / "wl-clipboard.log";
    return std::make_unique<ChildProcess>(std::move(options));
  };
  auto paste = clipboardTool({"/usr/bin/wl-paste", "--no-newline"});
  const auto pasted = paste->waitExit(20s);
  ASSERT_TRUE(pasted && WIFEXITED(*pasted) && WEXITSTATUS(*pasted) == 0) << paste->transcript();
  ASSERT_FALSE(paste->lines().empty());
  EXPECT_EQ(paste->lines().front().text, fromViewer);

  ASSERT_TRUE(host_->waitUntilReady(30s, mark)) << host_->process().transcript();
  auto copy = clipboardTool({"/usr/bin/wl-copy", "--foreground", "copied elsewhere \u2713"});
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  bool taken = false;
  while (!taken && std::chrono::steady_clock::now() < deadline) {
    auto probe = clipboardTool({"/usr/bin/wl-paste", "--no-newline"});
    taken = probe->waitExit(10s) && !probe->lines().empty() && probe->lines().front().text == "copied elsewhere \u2713";
  }
  ASSERT_TRUE(taken) << "wl-copy did not take the clipboard";
  auto& reader = startViewer({"--pictures", "1", "--timeout", "20", "--linger", "1", "--desk", "readClipboard"});
  EXPECT_EQ(finish(reader.process(), 40s), 0) << reader.process().transcript();
  const auto read = reader.deskReplies();
  ASSERT_EQ(read.size(), 1u) << reader.process().transcript();
  EXPECT_EQ(read[0].value("clipboard", ""), "copied elsewhere \u2713") << read[0].dump();
}

}  // namespace
}  // namespace tessline::testing
