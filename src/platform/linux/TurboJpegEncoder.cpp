#include "platform/linux/TurboJpegEncoder.h"

#include <turbojpeg.h>

#include <algorithm>
#include <climits>
#include <cmath>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_write_range(void* address, unsigned long size);
#endif

namespace tessline::platform::desktop {

namespace {

// libjpeg-turbo is not built with ThreadSanitizer, so it cannot see the compressor write the
// output buffer: say so, and two threads sharing one encoder show up as the race they are.
void noteWritten([[maybe_unused]] unsigned char* bytes, [[maybe_unused]] unsigned long size) {
#if defined(__SANITIZE_THREAD__)
  __tsan_write_range(bytes, size);
#endif
}

}  // namespace

std::shared_ptr<JpegEncoder> makeTurboJpegEncoder() { return std::make_shared<TurboJpegEncoder>(); }

TurboJpegEncoder::TurboJpegEncoder() = default;

TurboJpegEncoder::~TurboJpegEncoder() {
  if (buffer_) tjFree(buffer_);
  if (handle_) tjDestroy(handle_);
}

std::optional<Bytes> TurboJpegEncoder::encode(const Image& image, double quality, const ChangedRows&) {
  if (image.empty() || !(quality >= 0 && quality <= 1)) return std::nullopt;
  if (image.stride < static_cast<std::size_t>(image.width) * 4) return std::nullopt;
  if (!handle_ && !(handle_ = tjInitCompress())) return std::nullopt;

  // Compress into a buffer of the worst-case size, kept from frame to frame.
  const unsigned long needed = tjBufSize(image.width, image.height, TJSAMP_420);
  if (needed == static_cast<unsigned long>(-1) || needed > INT_MAX) return std::nullopt;
  if (capacity_ < needed) {
    if (buffer_) tjFree(buffer_);
    buffer_ = tjAlloc(static_cast<int>(needed));
    capacity_ = buffer_ ? needed : 0;
    if (!buffer_) return std::nullopt;
  }

  const int level = std::max(1, static_cast<int>(std::lround(quality * 100)));
  unsigned char* output = buffer_;
  unsigned long size = capacity_;
  if (tjCompress2(handle_, image.pixels.get(), image.width, static_cast<int>(image.stride),
                  image.height, TJPF_BGRX, &output, &size, TJSAMP_420, level, TJFLAG_NOREALLOC) != 0) {
    return std::nullopt;
  }
  noteWritten(output, size);
  return Bytes(output, output + size);
}

}  // namespace tessline::platform::desktop
