// A private session through the whole road: the headless host with --private --lock-after shares
// a private Xvfb split into two monitors, on stand-in logind and screen savers
// (support/DesktopServices.h). The people at the computer see the curtain: a root screenshot
// (xwd) is black with the notice on every monitor. The viewer sees the desktop beneath it, and
// its click lands on the window under the curtain. When the viewer leaves, logind is asked to
// lock the session.
//
// Needs root (network namespaces), Xvfb with Composite and RENDER, xrandr, xwd, dbus-daemon,
// python3-dbus, and the programs built beside this one.

// GoogleTest before Xlib, whose macros break it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/DesktopServices.h"
#include "support/EndToEndFixture.h"
#include "support/JpegPicture.h"
#include "support/ControlProbe.h"

namespace tessline::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kWidth = 1920, kHeight = 1080;
constexpr std::uint32_t kNoticeGrey = 0xc0c0c0;
constexpr const char* kCannotExclude =
    "Tessline couldn\u2019t exclude its privacy screen. Refresh your displays and try again.";

// A root screenshot as xwd writes it: 32 bits a pixel, ZPixmap. Pixels are read where they lie.
struct Screenshot {
  int width = 0, height = 0;
  std::vector<unsigned char> bytes;
  std::size_t start = 0, bytesPerLine = 0;
  bool leastFirst = true;
  std::uint32_t at(int x, int y) const {
    const unsigned char* p = bytes.data() + start + static_cast<std::size_t>(y) * bytesPerLine + static_cast<std::size_t>(x) * 4;
    return leastFirst ? (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0]
                      : (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
  }
};

std::optional<Screenshot> readXwd(const fs::path& path) {
  Screenshot shot;
  shot.bytes = readFileBytes(path);
  const auto word = [&](std::size_t index) -> std::uint32_t {
    const unsigned char* p = shot.bytes.data() + index * 4;
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
  };
  if (shot.bytes.size() < 100) return std::nullopt;
  const std::uint32_t headerSize = word(0), format = word(2), bitsPerPixel = word(11), colours = word(19);
  if (format != 2 || bitsPerPixel != 32) return std::nullopt;
  shot.width = static_cast<int>(word(4));
  shot.height = static_cast<int>(word(5));
  shot.leastFirst = word(7) == 0;
  shot.bytesPerLine = word(12);
  shot.start = headerSize + std::size_t{colours} * 12;
  if (shot.bytes.size() < shot.start + shot.bytesPerLine * static_cast<std::size_t>(shot.height)) return std::nullopt;
  return shot;
}

// One monitor of the screenshot is covered: black at its edges, the notice's grey about its middle.
::testing::AssertionResult curtained(const Screenshot& shot, int left, int width) {
  for (const auto& [x, y] : {std::pair{left, 0}, std::pair{left + width - 1, 0}, std::pair{left, kHeight - 1},
                             std::pair{left + width - 1, kHeight - 1}, std::pair{left + width / 2, 100}})
    if (shot.at(x, y) != 0)
      return ::testing::AssertionFailure() << "pixel " << x << ", " << y << " is " << std::hex << shot.at(x, y);
  int grey = 0;
  for (int y = kHeight / 2 - 40; y < kHeight / 2 + 40; ++y)
    for (int x = left; x < left + width; ++x) grey += shot.at(x, y) == kNoticeGrey;
  if (grey == 0) return ::testing::AssertionFailure() << "no notice on the monitor at " << left;
  return ::testing::AssertionSuccess();
}

class PrivateSessionEndToEndTest : public EndToEndFixture {
 protected:
  void SetUp() override {
    EndToEndFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* program : {"xrandr", "xwd", "dbus-send"})
      if (!have(program)) GTEST_SKIP() << "the " << program << " program is not installed";
    ASSERT_TRUE(systemBus_.running() && sessionBus_.running()) << "dbus-daemon did not start";
    standIn_.emplace(DesktopServicesStandIn::Options{systemBus_.address(), sessionBus_.address()});
    ASSERT_TRUE(standIn_->ready()) << standIn_->transcript();
  }
  void TearDown() override {
    probe_.reset();  // before the X server goes
    EndToEndFixture::TearDown();
  }

  ::testing::AssertionResult onDisplay(const std::string& command) {
    auto [status, output] = runCommand("DISPLAY=" + xvfb_->name() + " " + command + " 2>&1");
    if (status == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << command << ": " << output;
  }

  PrivateBus systemBus_;
  PrivateBus sessionBus_;
  std::optional<DesktopServicesStandIn> standIn_;
  std::unique_ptr<ControlProbe> probe_;
};

TEST_F(PrivateSessionEndToEndTest, TheComputerShowsTheCurtainTheViewerTheDesktopAndTheSessionEndsLocked) {
  ASSERT_NO_FATAL_FAILURE(startDisplay("1920x1080x24"));
  // One screen, two monitors side by side; the left one is the main display, which is shared.
  ASSERT_TRUE(onDisplay("xrandr --setmonitor '*tessline-left' 960/254x1080/286+0+0 none"));
  ASSERT_TRUE(onDisplay("xrandr --setmonitor tessline-right 960/254x1080/286+960+0 none"));
  // The desktop beneath: the probe's grey window over the whole screen, recording clicks.
  probe_ = std::make_unique<ControlProbe>(xvfb_->name());
  ASSERT_TRUE(probe_->opened());
  ASSERT_TRUE(probe_->coverScreen()) << "the probe window did not map";

  ASSERT_TRUE(startHost({"--private", "--lock-after"},
                        {"DBUS_SYSTEM_BUS_ADDRESS=" + systemBus_.address(),
                         "DBUS_SESSION_BUS_ADDRESS=" + sessionBus_.address()}));
  // A viewer that clicks after its first picture and stays a while.
  const fs::path saved = folders_.pictures() / "viewer";
  ViewerProcess& viewer = startViewer({"--pictures", "1000", "--timeout", "8", "--input", "click:0.25:0.75", "--save",
                                       saved.string()});
  const auto began = host_->waitForEvent(
      [](const nlohmann::json& event) {
        return event.value("phase", "") == "Live session" || event.value("detail", "") == kCannotExclude;
      },
      20s);
  ASSERT_TRUE(began) << host_->process().transcript();
  if (nlohmann::json::parse(host_->process().lines()[*began].text).value("detail", "") == kCannotExclude)
    GTEST_SKIP() << "the capture cannot leave the host's own windows out on this X server";

  // Both monitors covered, as a screenshot of the root window shows.
  const fs::path shotPath = folders_.root() / "root.xwd";
  std::optional<Screenshot> shot;
  for (int attempt = 0; attempt < 40; ++attempt) {
    probe_->pumpFor(100ms);
    ASSERT_TRUE(onDisplay("xwd -root -silent -out " + shotPath.string()));
    shot = readXwd(shotPath);
    ASSERT_TRUE(shot) << "unreadable xwd file";
    if (curtained(*shot, 0, 960) && curtained(*shot, 960, 960)) break;
  }
  ASSERT_EQ(shot->width, kWidth);
  EXPECT_TRUE(curtained(*shot, 0, 960)) << host_->process().transcript();
  EXPECT_TRUE(curtained(*shot, 960, 960));

  // The click from the viewer reached the window under the curtain.
  EXPECT_TRUE(probe_->pumpUntil([&] { return !probe_->pointerEvents(ButtonPress).empty(); }, 10s))
      << viewer.process().transcript();
  probe_->pumpUntil([&] { return viewer.process().waitExit(0s).has_value(); }, 20s);
  const auto presses = probe_->pointerEvents(ButtonPress);
  ASSERT_FALSE(presses.empty());
  EXPECT_EQ(presses.front().x, static_cast<int>(std::floor(0.25 * (960 - 1))));
  EXPECT_EQ(presses.front().y, static_cast<int>(std::floor(0.75 * (kHeight - 1))));

  // What the viewer saw is the desktop: the probe's grey, no black curtain, no notice.
  const auto picture = decodeJpeg(saved / "picture-0001.jpg");
  ASSERT_TRUE(picture) << viewer.process().transcript();
  long desktop = 0, black = 0;
  for (int y = 0; y < picture->height; y += 4)
    for (int x = 0; x < picture->width; x += 4) {
      const std::uint8_t* p = picture->at(x, y);
      desktop += std::abs(p[0] - 0x80) < 16 && std::abs(p[1] - 0x80) < 16 && std::abs(p[2] - 0x80) < 16;
      black += p[0] < 24 && p[1] < 24 && p[2] < 24;
    }
  const long samples = static_cast<long>((picture->height + 3) / 4) * ((picture->width + 3) / 4);
  EXPECT_GT(desktop, samples * 9 / 10) << "the viewer did not see the desktop";
  EXPECT_LT(black, samples / 100) << "the viewer saw the curtain";  // the pointer is drawn in black

  // The viewer gone: the curtain comes down and logind is asked to lock this session.
  EXPECT_TRUE(hostEndedWith("The viewer disconnected. Start sharing for a fresh pairing code.", 0));
  EXPECT_TRUE(standIn_->waitFor("LockSession 3", 5s)) << standIn_->transcript();
}

}  // namespace
}  // namespace tessline::testing
