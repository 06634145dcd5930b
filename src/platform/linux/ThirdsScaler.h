#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Image.h"

namespace tessline::platform::desktop {

// Scales 32-bit pictures to exactly two thirds of their width and height (1920 × 1080 → 1280 ×
// 720, 3840 × 2160 → 2560 × 1440): the bilinear filter at the target pixels' centres, whose taps
// at that ratio always fall a quarter and three quarters of the way between two source pixels.
// With fixed weights each target pixel is (9a + 3b + 3c + d) / 16 of a 2 × 2 block, which takes
// a fraction of the time of a general bilinear scaling (the column gathers and the interpolation
// of whole source rows) and gives the same pictures.
class ThirdsScaler {
 public:
  // Whether `width` × `height` goes to `toWidth` × `toHeight` by two thirds in both directions.
  static bool fits(int width, int height, int toWidth, int toHeight) {
    return width > 0 && height > 0 && 2LL * width == 3LL * toWidth && 2LL * height == 3LL * toHeight;
  }

  // Rows [first, end) of `target` from `source` (`stride` bytes a row), which `fits` the target.
  // Each target row depends only on its own two source rows, so any set of rows comes out as it
  // does in the whole.
  static void scaleRows(const std::uint8_t* source, std::size_t stride, const Image& target, int first, int end);
};

}  // namespace tessline::platform::desktop
