#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ChangedRows.h"
#include "platform/Image.h"

namespace tessline::platform::desktop {

// Scales 32-bit BGRX pictures with libyuv: a reduction by half or more first goes through exact
// 2:1 steps that average each 2 × 2 block, so large reductions do not alias, and the last step is
// an ordinary bilinear one, or ThirdsScaler's when it goes by exactly two thirds (the same filter
// there, in less time). Chosen over pixman, which gives the same pictures (the RMS error
// against a box-filtered reference differs by at most 0.13 of 255) in 1.2 to 3.5 times the time,
// and over libswscale, which was slower still (see bench/README.md).
// Not thread-safe; one per thread (it keeps its intermediate buffers).
class LibyuvScaler {
 public:
  // Scales `source` (width × height pixels, `stride` bytes per row) onto the whole of `target`.
  // An equal size is a plain copy. With `rows`, only those rows of `target` need to be right
  // (the others hold the last picture scaled): a reduction of less than half then scales only
  // them, with the very pixels a whole scaling gives.
  void scale(const std::uint8_t* source, int width, int height, std::size_t stride,
             const Image& target, const ChangedRows& rows = ChangedRows::every());
  // How many source rows either side of where a target row lies its pixels can depend on, when
  // `fromHeight` rows are scaled to `toHeight`: the halving steps' blocks and the last step's
  // two bilinear taps, with a row to spare for rounding.
  static int reach(int fromHeight, int toHeight);

 private:
  Image half_[2];
};

}  // namespace tessline::platform::desktop
