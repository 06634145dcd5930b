#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tessline::platform {

// One captured picture: 32-bit pixels in B, G, R, A byte order, rows top first. The alpha byte
// carries no meaning (pictures are opaque). Copies share the pixel buffer; once an image has been
// handed on, nobody writes to it any more, so it may be read from any thread.
struct Image {
  int width = 0;
  int height = 0;
  std::size_t stride = 0;  // bytes from one row to the next, at least width × 4
  std::shared_ptr<std::uint8_t[]> pixels;

  // A zero-filled image with a tight stride, for the producer to fill before handing it on.
  static Image allocate(int width, int height) {
    Image image;
    if (width <= 0 || height <= 0) return image;
    image.width = width;
    image.height = height;
    image.stride = static_cast<std::size_t>(width) * 4;
    image.pixels = std::shared_ptr<std::uint8_t[]>(new std::uint8_t[image.stride * height]());
    return image;
  }

  bool empty() const { return !pixels || width <= 0 || height <= 0; }
  std::uint8_t* row(int y) const { return pixels.get() + stride * static_cast<std::size_t>(y); }
  std::uint8_t* pixel(int x, int y) const { return row(y) + static_cast<std::size_t>(x) * 4; }
};

}  // namespace tessline::platform
