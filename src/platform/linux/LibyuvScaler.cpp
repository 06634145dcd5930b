/*
 * Scales a picture onto a target by the first way that suits the sizes: ThirdsScaler, a clipped
 * bilinear pass over the changed rows, a copy, or 2:1 box steps followed by a last pass. Between
 * the steps, `source` and its sizes move on to the latest step buffer, so the code after the loop
 * works on what the halving left.
 */
#include "platform/linux/LibyuvScaler.h"

#include "platform/linux/ThirdsScaler.h"

#include <libyuv/scale_argb.h>

#include <algorithm>

namespace tessline::platform::desktop {

void LibyuvScaler::scale(const std::uint8_t* source, int width, int height, std::size_t stride,
                         const Image& target, const ChangedRows& rows) {
  if (target.empty() || width <= 0 || height <= 0) return;
  const bool halving = halves(width, height, target);
  const int targetStride = static_cast<int>(target.stride);
  if (ThirdsScaler::fits(width, height, target.width, target.height)) {
    if (rows.isEvery()) return ThirdsScaler::scaleRows(source, stride, target, 0, target.height);
    for (const auto& span : rows.spans()) ThirdsScaler::scaleRows(source, stride, target, span.first, span.end);
    return;
  }
  // When a halving is due, `rows` is ignored and the whole target is written.
  if (!rows.isEvery() && !halving && (width != target.width || height != target.height)) {
    // libyuv steps through the target's rows from the same origin whatever the clip, so a clipped
    // part comes out as it does in the whole.
    for (const auto& span : rows.spans()) {
      // A span is cut to the target: rows 1070 to 1090 become 1070 to 1080 at a height of 1080.
      const int first = std::max(0, span.first), end = std::min(target.height, span.end);
      if (first >= end) continue;
      libyuv::ARGBScaleClip(source, static_cast<int>(stride), width, height, target.pixels.get(), targetStride,
                            target.width, target.height, 0, first, target.width, end - first, libyuv::kFilterBilinear);
    }
    return;
  }
  if (width == target.width && height == target.height) return copy(source, width, height, stride, target);
  int step = 0;
  while (halves(width, height, target)) {
    // An odd size loses its last column or row: 1367 gives 683, read from 1366 columns, which
    // keeps the step exactly 2:1.
    const int halfWidth = width / 2, halfHeight = halfWidth > 0 ? height / 2 : 0;
    // The last halving lands on the target itself when that is its size (3840 → 1920).
    if (halfWidth == target.width && halfHeight == target.height) {
      libyuv::ARGBScale(source, static_cast<int>(stride), halfWidth * 2, halfHeight * 2, target.pixels.get(),
                        targetStride, halfWidth, halfHeight, libyuv::kFilterBox);
      return;
    }
    Image& half = stepBuffer(step, halfWidth, halfHeight);
    libyuv::ARGBScale(source, static_cast<int>(stride), halfWidth * 2, halfHeight * 2, half.pixels.get(),
                      static_cast<int>(half.stride), halfWidth, halfHeight, libyuv::kFilterBox);
    source = half.pixels.get();
    width = half.width;
    height = half.height;
    stride = half.stride;
    // The next round reads the buffer just written, so it must ask for another one to write to.
    ++step;
  }
  // Halving can leave exactly two thirds to go: 3840 halved is 1920, and a target of 1280 is two
  // thirds of that.
  if (ThirdsScaler::fits(width, height, target.width, target.height))
    return ThirdsScaler::scaleRows(source, stride, target, 0, target.height);
  libyuv::ARGBScale(source, static_cast<int>(stride), width, height, target.pixels.get(), targetStride, target.width,
                    target.height, libyuv::kFilterBilinear);
}

}  // namespace tessline::platform::desktop
