#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/JpegEncoder.h"
#include "platform/linux/EncodingPool.h"
#include "platform/linux/JpegBandWriter.h"

namespace tessline::platform::desktop {

// A JPEG encoder that re-encodes only what changed. Every picture is a standard baseline JPEG
// (4:2:0, quality 0.78 → 78 of 100, the standard Huffman tables) with a restart interval that
// divides the MCUs of a row, so each MCU row (16 pixel rows) is cut into blocks of columns that
// are entropy-coded segments of their own. The segments of the last picture are kept; the next
// one re-encodes the blocks that `changed` touches (rows and columns, on the caller's thread and
// the pool's helpers, in bands), copies the others' bytes, and writes one header (the frame at
// the full height, the restart interval) and the restart markers RST0…RST7 in turn. The bytes are
// exactly those of one encode of the whole picture with that restart interval. A new size or
// quality, or a failed encode, starts over.
//
// Like every JpegEncoder it is used from one thread at a time (the stream's pixel thread), which
// it helps with `helpers` threads of its own; they only read the picture during `encode`.
class StripJpegEncoder final : public JpegEncoder {
 public:
  // Blocks about this wide (pixels) when the width allows: narrower ones re-encode less around
  // a small change, and each costs a marker, a few bits of padding and a restarted DC prediction.
  static constexpr int defaultBlockWidth = 256;
  // Work of at most this many pixels stays on the caller's thread: one thread encodes a 1920 ×
  // 1080 picture in a tenth of the 20-a-second interval, and spreading it over the helpers costs
  // about 8 % more CPU in all (their wake-ups, the libjpeg set-up of each band, their cold caches).
  // Larger pictures need the helpers to be ready in time.
  static constexpr long long defaultSharedPixels = 1920LL * 1088;

  // `blockWidth` 0: every MCU row one segment. `sharedPixels`: the helpers join in only when the
  // blocks to encode hold more pixels than this.
  explicit StripJpegEncoder(int helpers = EncodingPool::helpersForThisMachine(), int blockWidth = defaultBlockWidth,
                            long long sharedPixels = defaultSharedPixels);

  using JpegEncoder::encode;
  std::optional<Bytes> encode(const Image& image, double quality, const ChangedRows& changed) override;
  // The picture as the header, the kept segments and the markers, none of it copied: the
  // segments stay as they are while the chain lives, a later picture only replaces them.
  std::optional<ByteChain> encodePieces(const Image& image, double quality, const ChangedRows& changed) override;

  // The restart interval, in MCUs, of pictures `width` pixels wide: the widest divisor of the
  // MCUs of a row that keeps blocks at most `blockWidth` wide, or the whole row when that
  // divisor would make blocks narrower than half of it.
  static int restartIntervalFor(int width, int blockWidth);

  // MCU rows, and blocks of them, re-encoded by the last call, for tests and benches.
  int lastEncodedRows() const { return lastEncodedRows_; }
  int lastEncodedBlocks() const { return lastEncodedBlocks_; }

 private:
  struct Band {
    int first = 0, end = 0;  // MCU rows
    int left = 0, right = 0;  // blocks
  };

  std::vector<Band> bandsFor(const ChangedRows& changed, bool everything) const;
  bool worthSharing(int blocks) const;
  bool encodeBands(const Image& image, int level, const std::vector<Band>& bands);
  ByteChain assemble() const;

  // One block's entropy-coded bytes in the buffer of the band that made them.
  struct Segment {
    std::shared_ptr<const Bytes> buffer;
    std::size_t offset = 0, length = 0;
    bool marked = false;  // its restart marker follows it in the buffer
  };

  EncodingPool pool_;
  const int blockWidth_;
  const long long sharedPixels_;
  std::vector<std::unique_ptr<JpegBandWriter>> writers_;  // one per pool slot
  int width_ = 0, height_ = 0, level_ = 0;
  int interval_ = 0, blocks_ = 0, rows_ = 0;  // MCUs per block, blocks per row, MCU rows
  bool valid_ = false;
  std::shared_ptr<const Bytes> header_;
  std::vector<Segment> segments_;  // one per block, rows top first
  int lastEncodedRows_ = 0, lastEncodedBlocks_ = 0;
};

// The host's JpegEncoderFactory: a new StripJpegEncoder for every capture stream.
std::shared_ptr<JpegEncoder> makeStripJpegEncoder();

}  // namespace tessline::platform::desktop
