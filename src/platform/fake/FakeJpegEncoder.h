#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

#include "platform/JpegEncoder.h"

namespace tessline::platform::fake {

// A JPEG encoder whose results the test scripts. Each call records the quality and the image
// size, then answers with the next scripted result: a buffer of that many bytes (filled with a
// recognisable pattern), or nothing. With no script left it answers `defaultSize` bytes.
// Like the real encoder it is used from one thread at a time.
class FakeJpegEncoder final : public JpegEncoder {
 public:
  struct Call {
    int width = 0, height = 0;
    double quality = 0;
    ChangedRows changed;
  };

  using JpegEncoder::encode;
  std::optional<Bytes> encode(const Image& image, double quality, const ChangedRows& changed) override;

  // Queue the answers of the next calls, in order; nothing: the encoder fails.
  void script(std::vector<std::optional<std::size_t>> sizes);

  std::vector<Call> calls;
  std::size_t defaultSize = 1000;

 private:
  std::deque<std::optional<std::size_t>> scripted_;
};

}  // namespace tessline::platform::fake
