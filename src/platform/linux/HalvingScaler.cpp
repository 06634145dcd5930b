/*
 * Holds the row arithmetic, plain copy and alternating buffers that halving scalers share.
 */
#include "platform/linux/HalvingScaler.h"

#include <cstring>

namespace tessline::platform::desktop {

int HalvingScaler::reach(int fromHeight, int toHeight) {
  if (toHeight <= 0 || fromHeight <= toHeight) return 2;
  // Rounded up: 1080 rows to 500 give factor 3, so a reach of 8.
  const int factor = (fromHeight + toHeight - 1) / toHeight;
  return 2 * factor + 2;
}

void HalvingScaler::copy(const std::uint8_t* source, int width, int height, std::size_t stride, const Image& target) {
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  for (int y = 0; y < height; ++y) std::memcpy(target.row(y), source + stride * y, row);
}

Image& HalvingScaler::stepBuffer(int step, int width, int height) {
  // Steps 0 and 2 share a buffer, so a step's picture lasts only until the second step after it.
  Image& half = half_[step % 2];
  if (half.width != width || half.height != height) half = Image::allocate(width, height);
  return half;
}

}  // namespace tessline::platform::desktop
