/*
 * Records the call, then fills a buffer of the scripted or default size without reading the
 * pixels.
 */
#include "platform/fake/FakeJpegEncoder.h"

namespace tessline::platform::fake {

std::optional<Bytes> FakeJpegEncoder::encode(const Image& image, double quality, const ChangedRows& changed) {
  calls.push_back({image.width, image.height, quality, changed});
  std::optional<std::size_t> size = defaultSize;
  if (!scripted_.empty()) {
    size = scripted_.front();
    scripted_.pop_front();
  }
  if (!size) return std::nullopt;
  Bytes bytes(*size);
  // The call count shifts the pattern: the first call gives 1, 8, 15 and the second 2, 9, 16.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + calls.size());
  return bytes;
}

void FakeJpegEncoder::script(std::vector<std::optional<std::size_t>> sizes) {
  scripted_.insert(scripted_.end(), sizes.begin(), sizes.end());
}

}  // namespace tessline::platform::fake
