#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Image.h"

namespace tessline::platform::desktop {

// What the scalers of 32-bit pictures that reduce by halves share, whichever library filters:
// a reduction by half or more first goes through exact 2:1 steps, each into a buffer of its own
// size, so that large reductions do not alias, and the last step is an ordinary one. An equal
// size is a plain copy. Not thread-safe; one per thread (it keeps the steps' buffers).
class HalvingScaler {
 public:
  // How many source rows either side of where a target row lies its pixels can depend on, when
  // `fromHeight` rows are scaled to `toHeight`: the halving steps' blocks and the last step's
  // two bilinear taps, with a row to spare for rounding.
  static int reach(int fromHeight, int toHeight);

 protected:
  // A reduction by half or more both ways: it goes through 2:1 steps first.
  static bool halves(int width, int height, const Image& target) {
    return width >= 2 * target.width && height >= 2 * target.height;
  }
  static void copy(const std::uint8_t* source, int width, int height, std::size_t stride, const Image& target);
  // The buffer step `step` (0, 1, …) of a halving chain writes, `width` × `height`: the steps take
  // turns between two, so that each reads the one before.
  Image& stepBuffer(int step, int width, int height);

 private:
  Image half_[2];
};

}  // namespace tessline::platform::desktop
