/*
 * Scales 32-bit pictures into a target image with pixman's bilinear filter. Equal sizes are
 * copied; otherwise the source is halved for as long as `halves` says so, and a last composite
 * makes the exact size. Changed rows alone are redone only when the size differs and no halving is
 * needed.
 */
#include "platform/linux/PixmanScaler.h"

#include <pixman.h>

#include <algorithm>

namespace tessline::platform::desktop {

namespace {

// Target rows [first, end) only (all by default): each target pixel is sampled on its own, so a
// part comes out as it would in the whole.
void composite(const std::uint8_t* source, int width, int height, std::size_t stride,
               std::uint8_t* target, int targetWidth, int targetHeight, std::size_t targetStride,
               int first = 0, int end = -1) {
  // Both images wrap the callers' memory without copying it, so the unrefs at the end free only
  // the wrappers.
  pixman_image_t* from = pixman_image_create_bits(
      PIXMAN_x8r8g8b8, width, height, reinterpret_cast<uint32_t*>(const_cast<std::uint8_t*>(source)),
      static_cast<int>(stride));
  pixman_image_t* to = pixman_image_create_bits(PIXMAN_x8r8g8b8, targetWidth, targetHeight,
                                                reinterpret_cast<uint32_t*>(target),
                                                static_cast<int>(targetStride));
  pixman_transform_t transform;
  // The transform leads from target to source, hence source over target: 1920 to 1280 wide gives
  // 1.5.
  pixman_transform_init_scale(&transform,
                              pixman_double_to_fixed(static_cast<double>(width) / targetWidth),
                              pixman_double_to_fixed(static_cast<double>(height) / targetHeight));
  pixman_image_set_transform(from, &transform);
  pixman_image_set_filter(from, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  // Edge pixels repeat instead of fading into transparent black.
  pixman_image_set_repeat(from, PIXMAN_REPEAT_PAD);
  if (end < 0) end = targetHeight;
  // `first` is also the source's y because pixman applies the transform to it: at a ratio of 1.5,
  // target row 10 has its centre at 10.5 and samples source height 15.75, as in a whole composite.
  pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, first, 0, 0, 0, first, targetWidth, end - first);
  pixman_image_unref(from);
  pixman_image_unref(to);
}

}  // namespace

void PixmanScaler::scale(const std::uint8_t* source, int width, int height, std::size_t stride,
                         const Image& target, const ChangedRows& rows) {
  if (target.empty() || width <= 0 || height <= 0) return;
  const bool halving = halves(width, height, target);
  if (!rows.isEvery() && !halving && (width != target.width || height != target.height)) {
    for (const auto& span : rows.spans()) {
      composite(source, width, height, stride, target.pixels.get(), target.width, target.height, target.stride,
                std::max(0, span.first), std::min(target.height, span.end));
    }
    return;
  }
  if (width == target.width && height == target.height) return copy(source, width, height, stride, target);
  int step = 0;
  while (halves(width, height, target)) {
    Image& half = stepBuffer(step, width / 2, height / 2);
    // Twice the half size rather than the source's own keeps the ratio at exactly 2, so each pixel
    // averages a 2 × 2 block; of 101 columns, 100 are read and the last is left out.
    composite(source, half.width * 2, half.height * 2, stride, half.pixels.get(), half.width,
              half.height, half.stride);
    source = half.pixels.get();
    width = half.width;
    height = half.height;
    stride = half.stride;
    ++step;
  }
  composite(source, width, height, stride, target.pixels.get(), target.width, target.height,
            target.stride);
}

}  // namespace tessline::platform::desktop
