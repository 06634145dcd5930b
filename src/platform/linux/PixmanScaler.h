#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ChangedRows.h"
#include "platform/Image.h"

namespace tessline::platform::desktop {

// Scales 32-bit BGRX pictures with pixman's bilinear filter. A reduction by half or more first
// goes through exact 2:1 steps (bilinear sampling at half scale averages each 2 × 2 block), so
// large reductions do not alias; the last step is an ordinary bilinear one. The captures used it
// until LibyuvScaler, which makes the same pictures in less time; it stays as the yardstick the
// benches and the scaler tests hold LibyuvScaler to.
// Not thread-safe; one per thread (it keeps its intermediate buffers).
class PixmanScaler {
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
