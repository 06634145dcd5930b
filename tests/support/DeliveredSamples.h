#pragma once

// What the capture tests of Wayland desktops share: the pictures a stream delivered on its pixel
// thread, kept for the test's thread, the check that a picture shows the two halves of the test's
// solid window, and the whole-picture-then-nothing run of a still screen. Header-only.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/CaptureService.h"
#include "platform/Image.h"
#include "platform/linux/QtLoop.h"

namespace tessline::testing {

// The window's colours as tessline-solid-window "#2060c0" "#e08020" paints them.
inline constexpr std::uint32_t kSolidTop = 0x2060c0, kSolidBottom = 0xe08020;

// The pixel (BGRx) within 2 of the colour 0xRRGGBB.
inline bool near(const platform::Image& image, int x, int y, std::uint32_t rgb) {
  const std::uint8_t* p = image.pixel(x, y);
  const int want[3] = {static_cast<int>(rgb & 0xff), static_cast<int>(rgb >> 8 & 0xff),
                       static_cast<int>(rgb >> 16 & 0xff)};
  for (int i = 0; i < 3; ++i)
    if (std::abs(p[i] - want[i]) > 2) return false;
  return true;
}

// The picture shows the solid window's two halves out to its corners: the window may show once
// at another size before it is made full-screen.
inline bool showsSolidWindow(const platform::Image& image) {
  const int right = image.width - 1, bottom = image.height - 1;
  return near(image, image.width / 2, image.height / 4, kSolidTop) &&
         near(image, image.width / 2, image.height * 3 / 4, kSolidBottom) && near(image, 0, 0, kSolidTop) &&
         near(image, right, bottom, kSolidBottom);
}

// Copies of the pictures (a stream lends them only while the handler runs), and how the stream
// ended by itself. `add` and `end` on the pixel thread or the loop, the rest on the test's thread.
struct DeliveredSamples {
  void add(const platform::ScreenSample& sample) {
    platform::ScreenSample copy = sample;
    if (!sample.image.empty()) {
      copy.image = platform::Image::allocate(sample.image.width, sample.image.height);
      for (int y = 0; y < sample.image.height; ++y)
        std::memcpy(copy.image.row(y), sample.image.row(y), static_cast<std::size_t>(sample.image.width) * 4);
    }
    std::lock_guard lock(mutex_);
    samples_.push_back(std::move(copy));
  }
  void end(std::string description) {
    std::lock_guard lock(mutex_);
    ended_ = std::move(description);
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return samples_.size();
  }
  std::optional<platform::ScreenSample> last() {
    std::lock_guard lock(mutex_);
    if (samples_.empty()) return std::nullopt;
    return samples_.back();
  }
  std::optional<std::string> endedWith() {
    std::lock_guard lock(mutex_);
    return ended_;
  }

 private:
  std::mutex mutex_;
  std::vector<platform::ScreenSample> samples_;
  std::optional<std::string> ended_;
};

// With the solid window full-screen on a 1920 × 1080 output and `stream` started: its newest
// picture is the whole output at its own size with both halves edge to edge; with nothing moving,
// no further picture comes; a clean stop ends nothing by itself.
inline void expectTheWholeOutputThenNothingWhileStill(DeliveredSamples& delivered, platform::CaptureStream& stream) {
  using platform::desktop::QtLoop;
  using namespace std::chrono_literals;
  const platform::ScreenSample sample = *delivered.last();
  EXPECT_EQ(sample.image.width, 1920);
  EXPECT_EQ(sample.image.height, 1080);
  EXPECT_EQ(sample.status, platform::ScreenSample::FrameStatus::complete);
  EXPECT_TRUE(near(sample.image, 0, 0, kSolidTop));
  EXPECT_TRUE(near(sample.image, 1919, 539, kSolidTop));
  EXPECT_TRUE(near(sample.image, 0, 540, kSolidBottom));
  EXPECT_TRUE(near(sample.image, 1919, 1079, kSolidBottom));

  QtLoop::spinUntil([] { return false; }, 1s);  // let the first pictures settle
  const std::size_t settled = delivered.count();
  QtLoop::spinUntil([] { return false; }, 2s);
  EXPECT_EQ(delivered.count(), settled) << "pictures of a still screen were sent";

  bool stopped = false;
  stream.stop([&](std::optional<Error> error) {
    EXPECT_FALSE(error);
    stopped = true;
  });
  EXPECT_TRUE(QtLoop::spinUntil([&] { return stopped; }, 10s));
  EXPECT_EQ(delivered.endedWith(), std::nullopt) << "the stream ended by itself";
}

}  // namespace tessline::testing
