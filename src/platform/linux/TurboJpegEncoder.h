#pragma once

#include <cstddef>
#include <memory>

#include "platform/JpegEncoder.h"

namespace tessline::platform::desktop {

// JPEG through libjpeg-turbo's TurboJPEG API, one whole encode per picture (the benches' floor):
// 4:2:0 chroma subsampling, quality 0.78 → 78 of 100 (rounded, at least 1). The pixels are written as they are: X visuals are sRGB, so the JPEG is
// sRGB without any conversion. Like every JpegEncoder it is used from one thread at a time; it
// keeps its compressor and output buffer between calls.
class TurboJpegEncoder final : public JpegEncoder {
 public:
  TurboJpegEncoder();
  ~TurboJpegEncoder() override;
  TurboJpegEncoder(const TurboJpegEncoder&) = delete;
  TurboJpegEncoder& operator=(const TurboJpegEncoder&) = delete;

  using JpegEncoder::encode;
  // Encodes the whole picture every time, whatever changed.
  std::optional<Bytes> encode(const Image& image, double quality, const ChangedRows& changed) override;

 private:
  void* handle_ = nullptr;          // tjhandle
  unsigned char* buffer_ = nullptr;  // tjAlloc'd, `capacity_` bytes
  std::size_t capacity_ = 0;
};

// A new TurboJpegEncoder (a JpegEncoderFactory).
std::shared_ptr<JpegEncoder> makeTurboJpegEncoder();

}  // namespace tessline::platform::desktop
