/*
 * Checks both directions of the pointer message. One table pairs a location and display bounds
 * with the exact bytes expected, covering edges, rounding and unusable input; the other test feeds
 * short byte strings to the viewer-side parser.
 */
#include "capture/PointerPackets.h"

#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace tessline::capture {
namespace {

// Builds the expected five bytes, high byte first: x = 65492 is 0xFFD4 and becomes 0xFF, 0xD4.
Bytes onDisplay(std::uint16_t x, std::uint16_t y) {
  return {0x01, static_cast<std::uint8_t>(x >> 8), static_cast<std::uint8_t>(x & 0xFF),
          static_cast<std::uint8_t>(y >> 8), static_cast<std::uint8_t>(y & 0xFF)};
}

const Bytes offDisplay{0x00};

struct PayloadCase {
  const char* name;
  std::optional<Point> location;
  Rect bounds;
  Bytes payload;
};

TEST(PointerPacketsTest, PayloadForLocationAndBounds) {
  const Rect laptop{0, 0, 1512, 982};
  // Has a negative origin, so the origin must be subtracted before scaling: (-960, 340) is 960 of
  // 1920 across and 540 of 1080 down, exactly half each way.
  const Rect leftOfMain{-1920, -200, 1920, 1080};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The edge rows follow from the scale: 1511 / 1512 × 65535 = 65491.66 rounds to 65492, and 981 /
  // 982 × 65535 = 65468.26 rounds to 65468.
  const std::vector<PayloadCase> cases = {
      {"top-left corner", Point{0, 0}, laptop, onDisplay(0, 0)},
      {"one point left of the right edge", Point{1511, 0}, laptop, onDisplay(65492, 0)},
      {"one point above the bottom edge", Point{0, 981}, laptop, onDisplay(0, 65468)},
      {"on the right edge", Point{1512, 10}, laptop, offDisplay},
      {"on the bottom edge", Point{10, 982}, laptop, offDisplay},
      {"left of the left edge", Point{-0.5, 10}, laptop, offDisplay},
      {"above the top edge", Point{10, -0.01}, laptop, offDisplay},
      {"unknown location", std::nullopt, laptop, offDisplay},
      {"display without width", Point{0, 0}, Rect{0, 0, 0, 982}, offDisplay},
      {"display without height", Point{0, 0}, Rect{0, 0, 1512, -1}, offDisplay},
      {"location not a number", Point{nan, 10}, laptop, offDisplay},
      // 1/2 × 65535 = 32767.5 rounds away from zero; 1/4 × 65535 = 16383.75 rounds up.
      {"half step rounds away from zero", Point{1, 1}, Rect{0, 0, 2, 4}, onDisplay(32768, 16384)},
      {"display left of and above the main one", Point{-960, 340}, leftOfMain,
       onDisplay(32768, 32768)},
      {"largest coordinate", Point{65534.6, 0}, Rect{0, 0, 65535, 1}, onDisplay(65535, 0)},
  };
  for (const auto& c : cases) EXPECT_EQ(pointerPayload(c.location, c.bounds), c.payload) << c.name;
}

TEST(PointerPacketsTest, ViewerPayloads) {
  EXPECT_EQ(viewerDrawsPointer(Bytes{0x01}), true);
  EXPECT_EQ(viewerDrawsPointer(Bytes{0x00}), false);
  // Two-byte payloads are refused for their length even though their first byte would be valid
  // alone.
  for (const Bytes& ignored : {Bytes{0x02}, Bytes{0xFF}, Bytes{0x01, 0x00}, Bytes{0x00, 0x00}, Bytes{}}) {
    EXPECT_EQ(viewerDrawsPointer(ignored), std::nullopt) << ignored.size() << " bytes";
  }
}

}  // namespace
}  // namespace tessline::capture
