// The capture of a wlroots desktop against a real headless sway (see HeadlessSway.h): a
// full-screen Wayland window painted in two known colours, read back through screencopy.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/linux/QtLoop.h"
#include "platform/linux/WlrootsCapture.h"
#include "platform/linux/WlrootsCaptureStream.h"
#include "platform/linux/WlrootsDisplays.h"
#include "support/HeadlessSway.h"
#include "support/WaylandCaptureSuite.h"

namespace tessline::platform::desktop {
namespace {

using testing::HeadlessSway;
using testing::near;
constexpr std::uint32_t kTop = testing::kSolidTop, kBottom = testing::kSolidBottom;

class WlrootsCaptureTest : public testing::WaylandCaptureSuite {
 protected:
  void SetUp() override {
    sway_ = std::make_unique<HeadlessSway>();
    ASSERT_TRUE(sway_->ready()) << "headless sway did not come up; log in " << sway_->logs();
  }

  void TearDown() override {
    window_.reset();
    sway_.reset();
  }

  void showWindow(std::vector<std::string> extra = {}) {
    showSolidWindow(*sway_, sway_->clientDir() / "window.log", std::move(extra));
  }

  std::shared_ptr<WlrootsCaptureStream> makeStream(CaptureSettings settings, std::string output = {}) {
    auto stream =
        std::make_shared<WlrootsCaptureStream>(loop_, sway_->waylandDisplay(), std::move(output), settings, keepEnd());
    EXPECT_FALSE(stream->addScreenOutput(keepPictures()));
    return stream;
  }

  std::unique_ptr<HeadlessSway> sway_;
};

// The whole output at its own size, showing the window's pattern edge to edge; then, with
// nothing moving, no further picture; a clean stop ends nothing by itself.
TEST_F(WlrootsCaptureTest, DeliversTheOutputsPixelsAndNothingWhileTheScreenIsStill) {
  showWindow();
  auto stream = makeStream(CaptureSettings{});
  ASSERT_FALSE(start(*stream));
  ASSERT_TRUE(waitForPattern()) << "pictures: " << delivered_->count();
  testing::expectTheWholeOutputThenNothingWhileStill(*delivered_, *stream);
}

// Scaled to the settings' size: the same pattern at half size. A new configuration sends a whole
// picture at once at the new size, though nothing on the screen changed.
TEST_F(WlrootsCaptureTest, ScalesToTheOutputSizeAndResendsOnANewConfiguration) {
  showWindow();
  CaptureSettings settings;
  settings.width = 960;
  settings.height = 540;
  auto stream = makeStream(settings);
  ASSERT_FALSE(start(*stream));
  ASSERT_TRUE(waitForPattern()) << "pictures: " << delivered_->count();
  EXPECT_EQ(delivered_->last()->image.width, 960);
  EXPECT_EQ(delivered_->last()->image.height, 540);

  settings.width = 640;
  settings.height = 360;
  std::optional<std::optional<Error>> updated;
  stream->updateConfiguration(settings, [&](std::optional<Error> error) { updated = error; });
  ASSERT_TRUE(QtLoop::spinUntil([&] { return updated.has_value(); }, seconds(10)));
  EXPECT_FALSE(*updated);
  ASSERT_TRUE(QtLoop::spinUntil([&] { return delivered_->last()->image.width == 640; }, seconds(20)));
  const ScreenSample sample = *delivered_->last();
  EXPECT_EQ(sample.image.height, 360);
  EXPECT_TRUE(sample.changed.isEvery());
  EXPECT_TRUE(near(sample.image, 320, 90, kTop));
  EXPECT_TRUE(near(sample.image, 320, 270, kBottom));
}

// A screen that changes every frame comes no faster than the settings' rate, though the next
// frame is asked for ahead of its turn: over a dozen pictures, an interval apart on average (the
// arrival of the first may be late by a scheduling delay, hence the slack) and never two at once.
TEST_F(WlrootsCaptureTest, AMovingScreenComesAtMostOnceAnInterval) {
  ASSERT_NO_FATAL_FAILURE(showWindow({"--moving"}));
  constexpr auto kInterval = std::chrono::milliseconds(100);
  CaptureSettings settings;
  settings.minimumFrameInterval = kInterval;
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> arrivals;  // on the pixel thread, as each is handed on
  auto stream = std::make_shared<WlrootsCaptureStream>(loop_, sway_->waylandDisplay(), std::string{}, settings,
                                                       [](Error) {});
  ASSERT_FALSE(stream->addScreenOutput([&](ScreenSample) {
    std::lock_guard lock(mutex);
    arrivals.push_back(std::chrono::steady_clock::now());
  }));
  ASSERT_FALSE(start(*stream));
  constexpr std::size_t kPictures = 12;
  ASSERT_TRUE(QtLoop::spinUntil(
      [&] {
        std::lock_guard lock(mutex);
        return arrivals.size() >= kPictures;
      },
      seconds(30)));
  stream.reset();
  std::lock_guard lock(mutex);
  const auto gaps = static_cast<int>(arrivals.size() - 1);
  EXPECT_GE(arrivals.back() - arrivals.front(), gaps * kInterval - std::chrono::milliseconds(30));
  for (std::size_t i = 1; i < arrivals.size(); ++i)
    EXPECT_GE(arrivals[i] - arrivals[i - 1], kInterval / 2) << "picture " << i;
}

// An output that is not there fails the start; a compositor that goes ends a running stream by
// itself.
TEST_F(WlrootsCaptureTest, FailsForAMissingOutputAndEndsWhenTheCompositorGoes) {
  auto missing = makeStream(CaptureSettings{}, "HEADLESS-9");
  EXPECT_TRUE(start(*missing));

  auto stream = makeStream(CaptureSettings{}, HeadlessSway::kOutput);
  ASSERT_FALSE(start(*stream));
  ASSERT_TRUE(QtLoop::spinUntil([&] { return delivered_->count() > 0; }, seconds(20)));
  sway_.reset();
  EXPECT_TRUE(QtLoop::spinUntil([&] { return delivered_->endedWith().has_value(); }, seconds(20)));
}

// The output as a display (its place, mode and name), and the capture service's stream of it;
// windows cannot be shared on their own.
TEST_F(WlrootsCaptureTest, TheOutputIsADisplayWhoseFilterGivesItsPictures) {
  auto displays = WlrootsDisplays::open(sway_->waylandDisplay());
  ASSERT_TRUE(displays) << displays.error().description;
  const DisplayID main = (*displays)->mainDisplay();
  EXPECT_EQ((*displays)->bounds(main), (Rect{0, 0, 1920, 1080}));
  EXPECT_EQ((*displays)->currentMode(main), (Displays::Mode{1920, 1080, 1920, 1080}));
  EXPECT_EQ((*displays)->name(main), HeadlessSway::kOutput);
  const auto screens = (*displays)->screens();
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0].displayID, main);
  EXPECT_EQ(screens[0].frame, (Rect{0, 0, 1920, 1080}));
  EXPECT_FALSE((*displays)->bounds(main + 1));

  WlrootsCapture capture(loop_, **displays, sway_->waylandDisplay());
  EXPECT_FALSE(capture.canLeaveOutOwnWindows());
  EXPECT_FALSE(capture.windowFilter(1));
  EXPECT_FALSE(capture.displayFilter(main + 1, {}));
  const auto filter = capture.displayFilter(main, {});
  ASSERT_TRUE(filter) << filter.error().description;
  EXPECT_EQ(filter->contentRect, (Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(filter->pointPixelScale, 1);

  showWindow();
  auto stream = capture.makeStream(*filter, CaptureSettings{}, nullptr);
  ASSERT_FALSE(stream->addScreenOutput(keepPictures()));
  ASSERT_FALSE(start(*stream));
  ASSERT_TRUE(waitForPattern()) << "pictures: " << delivered_->count();
  EXPECT_EQ(delivered_->last()->image.width, 1920);
}

}  // namespace
}  // namespace tessline::platform::desktop
