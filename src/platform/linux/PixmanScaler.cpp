#include "platform/linux/PixmanScaler.h"

#include <pixman.h>

#include <cstring>

namespace tessline::platform::desktop {

namespace {

void composite(const std::uint8_t* source, int width, int height, std::size_t stride,
               std::uint8_t* target, int targetWidth, int targetHeight, std::size_t targetStride) {
  pixman_image_t* from = pixman_image_create_bits(
      PIXMAN_x8r8g8b8, width, height, reinterpret_cast<uint32_t*>(const_cast<std::uint8_t*>(source)),
      static_cast<int>(stride));
  pixman_image_t* to = pixman_image_create_bits(PIXMAN_x8r8g8b8, targetWidth, targetHeight,
                                                reinterpret_cast<uint32_t*>(target),
                                                static_cast<int>(targetStride));
  pixman_transform_t transform;
  pixman_transform_init_scale(&transform,
                              pixman_double_to_fixed(static_cast<double>(width) / targetWidth),
                              pixman_double_to_fixed(static_cast<double>(height) / targetHeight));
  pixman_image_set_transform(from, &transform);
  pixman_image_set_filter(from, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  // Edge pixels repeat instead of fading into transparent black.
  pixman_image_set_repeat(from, PIXMAN_REPEAT_PAD);
  pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, 0, 0, 0, 0, 0, targetWidth, targetHeight);
  pixman_image_unref(from);
  pixman_image_unref(to);
}

}  // namespace

int PixmanScaler::reach(int fromHeight, int toHeight) {
  if (toHeight <= 0 || fromHeight <= toHeight) return 2;
  const int factor = (fromHeight + toHeight - 1) / toHeight;
  return 2 * factor + 2;
}

void PixmanScaler::scale(const std::uint8_t* source, int width, int height, std::size_t stride,
                         const Image& target) {
  if (target.empty() || width <= 0 || height <= 0) return;
  if (width == target.width && height == target.height) {
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height; ++y) std::memcpy(target.row(y), source + stride * y, row);
    return;
  }
  int step = 0;
  while (width >= 2 * target.width && height >= 2 * target.height) {
    Image& half = half_[step % 2];
    if (half.width != width / 2 || half.height != height / 2) half = Image::allocate(width / 2, height / 2);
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
