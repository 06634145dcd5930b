#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/JpegEncoder.h"
#include "platform/linux/EncodingPool.h"
#include "platform/linux/JpegBandWriter.h"

namespace tessline::platform::desktop {

// A JPEG encoder that re-encodes only what changed. Every picture is a standard baseline JPEG
// (4:2:0, quality 0.78 → 78 of 100, the standard Huffman tables) with a restart marker after
// every MCU row of 16 pixel rows, so each MCU row is an entropy-coded segment of its own. The
// segments of the last picture are kept; the next one re-encodes the MCU rows that `changed`
// touches (on the caller's thread and the pool's helpers, in bands), copies the others' bytes,
// and writes one header (the frame at the full height, the restart interval of one MCU row) and
// the restart markers RST0…RST7 in turn. The bytes are exactly those of one encode of the whole
// picture with that restart interval. A new size or quality, or a failed encode, starts over.
//
// Like every JpegEncoder it is used from one thread at a time (the stream's pixel thread), which
// it helps with `helpers` threads of its own; they only read the picture during `encode`.
class StripJpegEncoder final : public JpegEncoder {
 public:
  explicit StripJpegEncoder(int helpers = EncodingPool::helpersForThisMachine());

  using JpegEncoder::encode;
  std::optional<Bytes> encode(const Image& image, double quality, const ChangedRows& changed) override;

  // MCU rows re-encoded by the last call, for tests and benches.
  int lastEncodedRows() const { return lastEncodedRows_; }

 private:
  struct Band {
    int first = 0, end = 0;  // MCU rows
  };

  std::vector<Band> bandsFor(const ChangedRows& changed, int height, bool everything) const;
  bool encodeBands(const Image& image, int level, const std::vector<Band>& bands);
  Bytes assemble() const;

  EncodingPool pool_;
  std::vector<std::unique_ptr<JpegBandWriter>> writers_;  // one per pool slot
  int width_ = 0, height_ = 0, level_ = 0;
  bool valid_ = false;
  std::vector<std::uint8_t> header_;
  std::vector<std::vector<std::uint8_t>> segments_;  // one per MCU row
  int lastEncodedRows_ = 0;
};

// The host's JpegEncoderFactory: a new StripJpegEncoder for every capture stream.
std::shared_ptr<JpegEncoder> makeStripJpegEncoder();

}  // namespace tessline::platform::desktop
