#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ChangedRows.h"
#include "platform/Image.h"
#include "platform/linux/HalvingScaler.h"

namespace tessline::platform::desktop {

// Scales 32-bit BGRX pictures with libyuv, by halves (HalvingScaler): the 2:1 steps average each
// 2 × 2 block, and the last step is an ordinary bilinear one, or ThirdsScaler's when it goes by exactly two thirds (the same filter
// there, in less time). Chosen over pixman, which gives the same pictures (the RMS error
// against a box-filtered reference differs by at most 0.13 of 255) in 1.2 to 3.5 times the time,
// and over libswscale, which was slower still (see bench/README.md).
class LibyuvScaler final : public HalvingScaler {
 public:
  // Scales `source` (width × height pixels, `stride` bytes per row) onto the whole of `target`.
  // With `rows`, only those rows of `target` need to be right (the others hold the last picture
  // scaled): a reduction of less than half then scales only them, with the very pixels a whole
  // scaling gives.
  void scale(const std::uint8_t* source, int width, int height, std::size_t stride,
             const Image& target, const ChangedRows& rows = ChangedRows::every());
};

}  // namespace tessline::platform::desktop
