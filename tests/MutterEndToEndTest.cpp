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
#include "support/WaylandEndToEnd.h"

namespace tessline::testing {
namespace {

using namespace std::chrono_literals;

class MutterEndToEndTest : public WaylandEndToEnd {
 protected:
  std::vector<std::string> neededPrograms() const override {
    return {"/usr/bin/mutter", "/usr/bin/pipewire", "/usr/bin/wireplumber"};
  }
  std::string namespaceName() const override { return "gnome"; }
  std::unique_ptr<HeadlessWayland> startDesktop() override { return std::make_unique<HeadlessMutter>(); }

  // Every test here looks at, clicks in and types into the same window.
  void SetUp() override {
    WaylandEndToEnd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    showSolidWindow();
  }
};

// The virtual monitor at 1920 × 1080 showing the window's two halves; a still screen gives one
// picture and then none (Mutter 43 sends no damage: equal buffers are dropped by the host).
TEST_F(MutterEndToEndTest, TheViewerSeesTheWindowAndAStillScreenGivesOnePicture) {
  expectOnePictureOfTheStillWindow("mutter");
}

// A click at a known place of the picture and typed text reach the window.
TEST_F(MutterEndToEndTest, AClickAndTypedTextArriveInTheWindow) {
  ASSERT_TRUE(startHost({"--backend", "mutter"}));
  ASSERT_NO_FATAL_FAILURE(expectAClickThenTypeHello());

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
