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
#include "support/WaylandEndToEnd.h"

namespace tessline::testing {
namespace {

using namespace std::chrono_literals;

class WlrootsEndToEndTest : public WaylandEndToEnd {
 protected:
  std::vector<std::string> neededPrograms() const override { return {"/usr/bin/sway"}; }
  std::string namespaceName() const override { return "wlroots"; }
  std::unique_ptr<HeadlessWayland> startDesktop() override { return std::make_unique<HeadlessSway>(); }
};

// The output at 1920 × 1080 showing the window's two halves; a still screen gives one picture
// and then none (screencopy waits for damage).
TEST_F(WlrootsEndToEndTest, TheViewerSeesTheWindowAndAStillScreenGivesOnePicture) {
  showSolidWindow();
  expectOnePictureOfTheStillWindow("wlroots");
}

// A click at a known place of the picture and typed text reach the window. The host starts
// first: sway has no input devices of its own, and a client only takes up the seat's pointer and
// keyboard once the host's virtual ones exist.
TEST_F(WlrootsEndToEndTest, AClickAndTypedTextArriveInTheWindow) {
  ASSERT_TRUE(startHost({"--backend", "wlroots"}));
  showWindow({kBin + "/tessline-event-log-window"}, "shown 1920x1080");
  ASSERT_NO_FATAL_FAILURE(expectAClickThenTypeHello());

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
  if (!std::filesystem::exists("/usr/bin/wl-copy")) GTEST_SKIP() << "wl-clipboard is not installed";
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
    options.environment = desktop_->environment();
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
