#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ChangedRows.h"
#include "platform/Image.h"
#include "platform/linux/HalvingScaler.h"

namespace tessline::platform::desktop {

// Scales 32-bit BGRX pictures with pixman's bilinear filter, by halves (HalvingScaler): bilinear
// sampling at half scale averages each 2 × 2 block; the last step is an ordinary bilinear one. The captures used it
// until LibyuvScaler, which makes the same pictures in less time; it stays as the yardstick the
// benches and the scaler tests hold LibyuvScaler to.
class PixmanScaler final : public HalvingScaler {
 public:
  // Scales `source` (width × height pixels, `stride` bytes per row) onto the whole of `target`.
  // With `rows`, only those rows of `target` need to be right (the others hold the last picture
  // scaled): a reduction of less than half then scales only them, with the very pixels a whole
  // scaling gives.
  void scale(const std::uint8_t* source, int width, int height, std::size_t stride,
             const Image& target, const ChangedRows& rows = ChangedRows::every());
};

}  // namespace tessline::platform::desktop
