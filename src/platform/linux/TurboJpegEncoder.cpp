#include "platform/linux/TurboJpegEncoder.h"

#include <turbojpeg.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace tessline::platform::desktop {

TurboJpegEncoder::TurboJpegEncoder() = default;

TurboJpegEncoder::~TurboJpegEncoder() {
  if (buffer_) tjFree(buffer_);
  if (handle_) tjDestroy(handle_);
}

std::optional<Bytes> TurboJpegEncoder::encode(const Image& image, double quality) {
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
  return Bytes(output, output + size);
}

}  // namespace tessline::platform::desktop
