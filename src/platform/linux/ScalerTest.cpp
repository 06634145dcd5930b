#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>
#include <random>
#include <string>

#include "platform/ChangedRows.h"
#include "platform/linux/LibyuvScaler.h"
#include "platform/linux/PixmanScaler.h"
#include "platform/linux/ThirdsScaler.h"

#include <libyuv/scale_argb.h>

namespace tessline::platform::desktop {
namespace {

// The host's scaler and the one it replaced keep the same promises.
template <typename Scaler>
class ScalerTest : public ::testing::Test {};
using Scalers = ::testing::Types<LibyuvScaler, PixmanScaler>;
TYPED_TEST_SUITE(ScalerTest, Scalers);

// Every target row that a change of one source row alters lies in the rows its reach names, so
// a picture re-encoded from those rows alone is the picture scaled afresh.
TYPED_TEST(ScalerTest, AChangedSourceRowAltersOnlyTheTargetRowsItsReachNames) {
  struct Case {
    int fromWidth, fromHeight, toWidth, toHeight;
    std::vector<int> rows;
  };
  const std::vector<Case> cases = {
      {1920, 1080, 1280, 720, {0, 1, 538, 539, 540, 1079}},
      {3840, 2160, 1280, 720, {0, 1001, 2159}},    // a halving step first
      {3024, 1964, 1920, 1246, {0, 981, 1963}},
      {3840, 2160, 960, 540, {3, 1080, 2158}},     // two halving steps
      {1000, 999, 998, 997, {0, 500, 998}},        // barely smaller
  };
  std::mt19937 random(3);
  for (const Case& c : cases) {
    Image source = Image::allocate(c.fromWidth, c.fromHeight);
    for (int y = 0; y < c.fromHeight; ++y) {
      for (int x = 0; x < c.fromWidth * 4; ++x) source.row(y)[x] = static_cast<std::uint8_t>(random());
    }
    TypeParam scaler;
    Image before = Image::allocate(c.toWidth, c.toHeight), after = Image::allocate(c.toWidth, c.toHeight);
    scaler.scale(source.pixels.get(), c.fromWidth, c.fromHeight, source.stride, before);
    const int reach = TypeParam::reach(c.fromHeight, c.toHeight);
    for (int row : c.rows) {
      SCOPED_TRACE(std::to_string(c.fromWidth) + "×" + std::to_string(c.fromHeight) + " → " +
                   std::to_string(c.toHeight) + ", row " + std::to_string(row));
      std::vector<std::uint8_t> kept(source.row(row), source.row(row) + c.fromWidth * 4);
      for (int x = 0; x < c.fromWidth * 4; ++x) source.row(row)[x] = static_cast<std::uint8_t>(~source.row(row)[x]);
      scaler.scale(source.pixels.get(), c.fromWidth, c.fromHeight, source.stride, after);
      ChangedRows changed;
      changed.add(row, row + 1);
      const ChangedRows named = changed.scaled(c.fromHeight, c.toHeight, reach);
      int altered = 0;
      for (int y = 0; y < c.toHeight; ++y) {
        if (std::memcmp(before.row(y), after.row(y), c.toWidth * 4u) == 0) continue;
        ++altered;
        EXPECT_TRUE(named.touches(y, y + 1)) << "target row " << y;
      }
      EXPECT_GT(altered, 0) << "the change must show somewhere";
      std::memcpy(source.row(row), kept.data(), kept.size());
    }
  }
}

TYPED_TEST(ScalerTest, ScalingOnlyTheChangedRowsGivesThePixelsOfAWholeScaling) {
  struct Case {
    int fromWidth, fromHeight, toWidth, toHeight;
  };
  for (const Case& c : {Case{1920, 1080, 1280, 720}, Case{1001, 999, 640, 501}, Case{1920, 1080, 1920, 1080},
                        Case{3840, 2160, 1280, 720}}) {
    SCOPED_TRACE(std::to_string(c.fromWidth) + " → " + std::to_string(c.toWidth));
    std::mt19937 random(9);
    Image source = Image::allocate(c.fromWidth, c.fromHeight);
    for (int y = 0; y < c.fromHeight; ++y) {
      for (int x = 0; x < c.fromWidth * 4; ++x) source.row(y)[x] = static_cast<std::uint8_t>(random());
    }
    TypeParam scaler;
    Image whole = Image::allocate(c.toWidth, c.toHeight), parts = Image::allocate(c.toWidth, c.toHeight);
    scaler.scale(source.pixels.get(), c.fromWidth, c.fromHeight, source.stride, whole);
    ChangedRows rows;
    rows.add(0, 3);
    rows.add(c.toHeight / 2, c.toHeight / 2 + 17);
    rows.add(c.toHeight - 1, c.toHeight);
    scaler.scale(source.pixels.get(), c.fromWidth, c.fromHeight, source.stride, parts, rows);
    for (int y = 0; y < c.toHeight; ++y) {
      if (!rows.touches(y, y + 1)) continue;
      EXPECT_EQ(std::memcmp(whole.row(y), parts.row(y), c.toWidth * 4u), 0) << "row " << y;
    }
  }
}

// Halving steps average each 2 × 2 block (to within rounding), whether the last one lands on the
// target (3840 → 1920) or a bilinear step follows; a sampling step instead would pick one pixel
// of each block. Odd sizes drop the last row and column.
TYPED_TEST(ScalerTest, HalvesByAveragingEachBlockOfFour) {
  struct Case {
    int fromWidth, fromHeight, toWidth, toHeight;
  };
  for (const Case& c : {Case{64, 32, 32, 16}, Case{65, 33, 32, 16}, Case{128, 64, 32, 16}}) {
    SCOPED_TRACE(std::to_string(c.fromWidth) + "×" + std::to_string(c.fromHeight) + " → " + std::to_string(c.toWidth));
    // Columns alternate black and white, rows alternate the blue byte: every block averages to
    // mid-grey, every single pixel is far from it.
    Image source = Image::allocate(c.fromWidth, c.fromHeight);
    for (int y = 0; y < c.fromHeight; ++y) {
      for (int x = 0; x < c.fromWidth; ++x) {
        std::uint8_t* p = source.pixel(x, y);
        const std::uint8_t level = x % 2 ? 255 : 0;
        p[0] = y % 2 ? 200 : 40;
        p[1] = p[2] = level;
        p[3] = 255;
      }
    }
    TypeParam scaler;
    Image target = Image::allocate(c.toWidth, c.toHeight);
    scaler.scale(source.pixels.get(), c.fromWidth, c.fromHeight, source.stride, target);
    for (int y = 0; y < c.toHeight; ++y) {
      for (int x = 0; x < c.toWidth; ++x) {
        const std::uint8_t* p = target.pixel(x, y);
        ASSERT_NEAR(p[0], 120, 1) << x << ", " << y;
        ASSERT_NEAR(p[1], 128, 1) << x << ", " << y;
        ASSERT_NEAR(p[2], 128, 1) << x << ", " << y;
      }
    }
  }
}

// Every target pixel of a reduction by two thirds is (9a + 3b + 3c + d) / 16 of its 2 × 2 block of
// source pixels (a the nearest), whatever part of a row the wide steps or the tail made, and
// within rounding of libyuv's general bilinear filter, which it stands in for.
TEST(ThirdsScalerTest, WeighsEachBlockAsTheBilinearFilterDoes) {
  struct Case {
    int fromWidth, fromHeight;
  };
  for (const Case& c : {Case{1920, 1080}, Case{3, 3}, Case{27, 6}, Case{30, 21}, Case{42, 9}, Case{3840, 12}}) {
    const int toWidth = c.fromWidth * 2 / 3, toHeight = c.fromHeight * 2 / 3;
    SCOPED_TRACE(std::to_string(c.fromWidth) + "×" + std::to_string(c.fromHeight));
    ASSERT_TRUE(ThirdsScaler::fits(c.fromWidth, c.fromHeight, toWidth, toHeight));
    std::mt19937 random(c.fromWidth);
    // A stride with room to spare, so that a row read past its end would show.
    const std::size_t stride = static_cast<std::size_t>(c.fromWidth) * 4 + 12;
    std::vector<std::uint8_t> source(stride * c.fromHeight);
    for (auto& byte : source) byte = static_cast<std::uint8_t>(random());
    Image target = Image::allocate(toWidth, toHeight), reference = Image::allocate(toWidth, toHeight);
    ThirdsScaler::scaleRows(source.data(), stride, target, 0, toHeight);
    libyuv::ARGBScale(source.data(), static_cast<int>(stride), c.fromWidth, c.fromHeight, reference.pixels.get(),
                      static_cast<int>(reference.stride), toWidth, toHeight, libyuv::kFilterBilinear);
    const auto at = [&](int x, int y, int channel) { return int{source[stride * y + x * 4 + channel]}; };
    int offBy = 0;
    for (int y = 0; y < toHeight; ++y) {
      const int nearRow = y / 2 * 3 + (y % 2 ? 2 : 0), farRow = y / 2 * 3 + 1;
      for (int x = 0; x < toWidth; ++x) {
        const int nearColumn = x / 2 * 3 + (x % 2 ? 2 : 0), farColumn = x / 2 * 3 + 1;
        for (int channel = 0; channel < 4; ++channel) {
          const int expected = (9 * at(nearColumn, nearRow, channel) + 3 * at(farColumn, nearRow, channel) +
                                3 * at(nearColumn, farRow, channel) + at(farColumn, farRow, channel) + 8) / 16;
          ASSERT_EQ(target.pixel(x, y)[channel], expected) << x << ", " << y << ", channel " << channel;
          offBy = std::max(offBy, std::abs(expected - reference.pixel(x, y)[channel]));
        }
      }
    }
    // libyuv rounds after each of its two passes, with 7-bit fractions; a tap anywhere else
    // than a quarter of the way would be off by tens on this noise.
    EXPECT_LE(offBy, 3) << "libyuv's bilinear filter";
  }
}

}  // namespace
}  // namespace tessline::platform::desktop
