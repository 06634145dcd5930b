// Scaling a captured BGRA picture to the output size: pixman and libyuv (bilinear, box, and the
// 2:1 halving chains of PixmanScaler and of LibyuvScaler, the host's) against libswscale (its fast-bilinear, bilinear and area
// filters). Prints ms per picture and an error figure: the RMS difference (0…255) from a
// reference made with pixman's separable convolution (linear reconstruction, box sampling), which
// is slow but free of aliasing.
//
// Then the two ways to full-range 4:2:0 planes at the output size, as the encoder takes them:
// PixmanScaler or LibyuvScaler and then libyuv's ARGBToJ420 at the small size, or ARGBToJ420 at the full size
// and then libyuv's I420Scale on the planes (1.5 bytes a pixel instead of 4); their error is
// measured on the planes taken back to BGRA (J420ToARGB), so both include the round trip.
//
// libswscale is loaded at run time, so nothing the product links depends on it; without it only
// the pixman rows are printed.

#include <dlfcn.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>
#include <pixman.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "platform/Image.h"
#include "platform/linux/LibyuvScaler.h"
#include "platform/linux/PixmanScaler.h"

namespace {

using tessline::platform::Image;
using tessline::platform::desktop::LibyuvScaler;
using tessline::platform::desktop::PixmanScaler;
using Clock = std::chrono::steady_clock;

// Something like a desktop: smooth gradients, flat panels and fine detail that aliases easily
// (1-pixel lines, small checks, text-sized dots).
Image desktopLike(int width, int height) {
  Image image = Image::allocate(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = image.pixel(x, y);
      // Blocks of 300 by 200 pixels, a third of them panels along diagonals: block (0,0) sums to 0
      // and is a panel, (1,0) sums to 1 and is not, (1,2) sums to 3 and is one again.
      const bool panel = (x / 300 + y / 200) % 3 == 0;
      // Checks of 4 by 4 pixels, present only in every other band of 40 rows, so each picture
      // holds both busy and calm areas.
      const bool fine = (x / 4 + y / 4) % 2 == 0 && (y / 40) % 2 == 0;
      const bool line = x % 7 == 0 || y % 9 == 0;
      // Bytes lie in memory as blue, green, red, alpha. Each channel carries a different pattern:
      // the plain ramp in blue, the checks in green, the lines in red. Panels override all three
      // with 230, 230, 128.
      p[0] = static_cast<std::uint8_t>(panel ? 230 : x * 255 / width);
      p[1] = static_cast<std::uint8_t>(panel ? 230 : fine ? 20 : y * 255 / height);
      p[2] = static_cast<std::uint8_t>(line && !panel ? 0 : 128);
      p[3] = 255;
    }
  }
  return image;
}

// Writes the result into the target's pixels, though the Image itself is const. Both pixman images
// only wrap the callers' buffers, so the Images must outlive the call and the unrefs at the end
// free just the wrappers.
void pixmanReference(const Image& source, const Image& target) {
  pixman_image_t* from = pixman_image_create_bits(PIXMAN_x8r8g8b8, source.width, source.height,
                                                  reinterpret_cast<uint32_t*>(source.pixels.get()),
                                                  static_cast<int>(source.stride));
  pixman_image_t* to = pixman_image_create_bits(PIXMAN_x8r8g8b8, target.width, target.height,
                                                reinterpret_cast<uint32_t*>(target.pixels.get()),
                                                static_cast<int>(target.stride));
  // Source pixels per target pixel, since pixman's transform maps target coordinates back to the
  // source: 3840 to 1280 gives 3, and a value above 1 shrinks.
  const double sx = static_cast<double>(source.width) / target.width;
  const double sy = static_cast<double>(source.height) / target.height;
  pixman_transform_t transform;
  pixman_transform_init_scale(&transform, pixman_double_to_fixed(sx), pixman_double_to_fixed(sy));
  pixman_image_set_transform(from, &transform);
  int count = 0;
  // The box is as wide as the scale, so at 3:1 each target pixel averages the whole stretch of
  // source it covers. The last two arguments are subsample bits: 4 gives 16 filter phases per
  // axis.
  pixman_fixed_t* parameters = pixman_filter_create_separable_convolution(
      &count, pixman_double_to_fixed(sx), pixman_double_to_fixed(sy), PIXMAN_KERNEL_LINEAR,
      PIXMAN_KERNEL_LINEAR, PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, 4, 4);
  pixman_image_set_filter(from, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, parameters, count);
  // pixman_image_set_filter has taken its own copy of the parameters, so the array can go before
  // the composite.
  std::free(parameters);
  // Samples beyond the border repeat the edge pixel; without this they would count as transparent
  // black and darken the rim of the picture.
  pixman_image_set_repeat(from, PIXMAN_REPEAT_PAD);
  pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, 0, 0, 0, 0, 0, target.width, target.height);
  pixman_image_unref(from);
  pixman_image_unref(to);
}

// Same wrapping and transform as the reference, but the filter blends at most two source pixels
// per axis whatever the ratio. At 3:1 at least one column in three contributes nothing, which is
// where aliasing comes from.
void pixmanBilinear(const Image& source, const Image& target) {
  pixman_image_t* from = pixman_image_create_bits(PIXMAN_x8r8g8b8, source.width, source.height,
                                                  reinterpret_cast<uint32_t*>(source.pixels.get()),
                                                  static_cast<int>(source.stride));
  pixman_image_t* to = pixman_image_create_bits(PIXMAN_x8r8g8b8, target.width, target.height,
                                                reinterpret_cast<uint32_t*>(target.pixels.get()),
                                                static_cast<int>(target.stride));
  pixman_transform_t transform;
  pixman_transform_init_scale(&transform,
                              pixman_double_to_fixed(static_cast<double>(source.width) / target.width),
                              pixman_double_to_fixed(static_cast<double>(source.height) / target.height));
  pixman_image_set_transform(from, &transform);
  pixman_image_set_filter(from, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  pixman_image_set_repeat(from, PIXMAN_REPEAT_PAD);
  pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, 0, 0, 0, 0, 0, target.width, target.height);
  pixman_image_unref(from);
  pixman_image_unref(to);
}

// Both pictures must have the same size, as b is read at a's coordinates. Alpha is left out; if
// every colour byte is off by 2, the result is 2.
double rmsError(const Image& a, const Image& b) {
  double sum = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      for (int c = 0; c < 3; ++c) {
        const double d = a.pixel(x, y)[c] - b.pixel(x, y)[c];
        sum += d * d;
      }
    }
  }
  // Starting from 3.0 keeps the whole product in floating point.
  return std::sqrt(sum / (3.0 * a.width * a.height));
}

// The three libswscale entry points, looked up at run time.
struct Swscale {
  // decltype only takes the type from the header and never uses the function, so no link-time
  // reference to the library arises.
  decltype(&sws_getContext) getContext = nullptr;
  decltype(&sws_scale) scale = nullptr;
  decltype(&sws_freeContext) freeContext = nullptr;

  static Swscale load() {
    Swscale s;
    // If the library cannot be loaded, all three pointers stay null and ok() is false. The handle
    // is not closed, so the pointers remain valid until the process exits.
    void* library = dlopen("libswscale.so.6", RTLD_NOW);
    if (!library) return s;
    s.getContext = reinterpret_cast<decltype(&sws_getContext)>(dlsym(library, "sws_getContext"));
    s.scale = reinterpret_cast<decltype(&sws_scale)>(dlsym(library, "sws_scale"));
    s.freeContext = reinterpret_cast<decltype(&sws_freeContext)>(dlsym(library, "sws_freeContext"));
    return s;
  }
  // Also false when the library loaded but one symbol was not found, because dlsym then returns
  // null.
  bool ok() const { return getContext && scale && freeContext; }
};

void row(const char* name, const Image& reference, const Image& target, const std::function<void()>& run) {
  run();  // warm up (and the picture the error is measured on)
  const int rounds = 15;
  const auto begin = Clock::now();
  for (int i = 0; i < rounds; ++i) run();
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count() / rounds;
  std::printf("  %-36s %8.2f ms   error %6.2f\n", name, ms, rmsError(reference, target));
}

// Full-range 4:2:0 planes of `width` × `height` pixels.
struct Planes {
  int width, height;
  std::vector<std::uint8_t> y, u, v;
  Planes(int w, int h)
      : width(w), height(h), y(static_cast<std::size_t>(w) * h),
        u(static_cast<std::size_t>((w + 1) / 2) * ((h + 1) / 2)), v(u.size()) {}
  int chromaStride() const { return (width + 1) / 2; }
  void from(const Image& image) {
    libyuv::ARGBToJ420(image.pixels.get(), static_cast<int>(image.stride), y.data(), width, u.data(), chromaStride(),
                       v.data(), chromaStride(), width, height);
  }
  void to(const Image& image) const {
    libyuv::J420ToARGB(y.data(), width, u.data(), chromaStride(), v.data(), chromaStride(), image.pixels.get(),
                       static_cast<int>(image.stride), width, height);
  }
};

void planeRows(const Image& source, const Image& reference, const Image& target) {
  Planes full(source.width, source.height), small(target.width, target.height);
  PixmanScaler scaler;
  row("PixmanScaler, then ARGBToJ420", reference, target, [&] {
    scaler.scale(source.pixels.get(), source.width, source.height, source.stride, target);
    small.from(target);
    small.to(target);  // for the error only: outside what the encoder pays, so timed apart below
  });
  LibyuvScaler host;
  row("LibyuvScaler, then ARGBToJ420", reference, target, [&] {
    host.scale(source.pixels.get(), source.width, source.height, source.stride, target);
    small.from(target);
    small.to(target);
  });
  // The round trip back to BGRA alone, to take off both rows' times.
  const auto begin = Clock::now();
  for (int i = 0; i < 15; ++i) small.to(target);
  const double back = std::chrono::duration<double, std::milli>(Clock::now() - begin).count() / 15;
  for (const auto& [filter, name] : {std::pair{libyuv::kFilterBilinear, "ARGBToJ420, then I420Scale bilinear"},
                                     std::pair{libyuv::kFilterBox, "ARGBToJ420, then I420Scale box"}}) {
    row(name, reference, target, [&, filter = filter] {
      full.from(source);
      libyuv::I420Scale(full.y.data(), full.width, full.u.data(), full.chromaStride(), full.v.data(),
                        full.chromaStride(), full.width, full.height, small.y.data(), small.width, small.u.data(),
                        small.chromaStride(), small.v.data(), small.chromaStride(), small.width, small.height, filter);
      small.to(target);
    });
  }
  std::printf("  (each of the four rows above includes %.2f ms of J420ToARGB for the error figure)\n", back);
}

}  // namespace

int main() {
  const Swscale swscale = Swscale::load();
  const int cases[][4] = {{3024, 1964, 1920, 1246}, {1920, 1080, 1280, 720}, {3840, 2160, 1280, 720},
                          {3840, 2160, 1920, 1080}};
  for (const auto& c : cases) {
    const Image source = desktopLike(c[0], c[1]);
    const Image reference = Image::allocate(c[2], c[3]);
    const Image target = Image::allocate(c[2], c[3]);
    pixmanReference(source, reference);
    std::printf("%d×%d → %d×%d BGRA\n", c[0], c[1], c[2], c[3]);

    row("pixman bilinear", reference, target, [&] { pixmanBilinear(source, target); });
    for (const auto& [filter, name] : {std::pair{libyuv::kFilterBilinear, "libyuv bilinear"},
                                       std::pair{libyuv::kFilterBox, "libyuv box"}}) {
      row(name, reference, target, [&, filter = filter] {
        libyuv::ARGBScale(source.pixels.get(), static_cast<int>(source.stride), source.width, source.height,
                          target.pixels.get(), static_cast<int>(target.stride), target.width, target.height, filter);
      });
    }
    PixmanScaler scaler;
    row("PixmanScaler (halving chain)", reference, target,
        [&] { scaler.scale(source.pixels.get(), source.width, source.height, source.stride, target); });
    LibyuvScaler host;
    row("LibyuvScaler (halving chain)", reference, target,
        [&] { host.scale(source.pixels.get(), source.width, source.height, source.stride, target); });
    planeRows(source, reference, target);
    if (!swscale.ok()) {
      std::printf("  (libswscale.so.6 not found)\n");
      continue;
    }
    for (const auto& [flag, name] : {std::pair{SWS_FAST_BILINEAR, "libswscale fast bilinear"},
                                     std::pair{SWS_BILINEAR, "libswscale bilinear"},
                                     std::pair{SWS_AREA, "libswscale area"}}) {
      SwsContext* context = swscale.getContext(source.width, source.height, AV_PIX_FMT_BGRA, target.width,
                                               target.height, AV_PIX_FMT_BGRA, flag, nullptr, nullptr, nullptr);
      const std::uint8_t* from[1] = {source.pixels.get()};
      const int fromStride[1] = {static_cast<int>(source.stride)};
      std::uint8_t* to[1] = {target.pixels.get()};
      const int toStride[1] = {static_cast<int>(target.stride)};
      row(name, reference, target, [&] { swscale.scale(context, from, fromStride, 0, source.height, to, toStride); });
      swscale.freeContext(context);
    }
  }
  return 0;
}
