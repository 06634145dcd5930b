/*
 * Turns each picture into a JPEG by encoding the blocks that changed and joining them with the
 * segments kept from earlier pictures. `encodePieces` checks the picture, lays out the block grid
 * afresh if size or level differs, and has `bandsFor` round the changes out to blocks.
 * `encodeBands` then replaces those entries of `segments_`, and `assemble` strings header,
 * segments and markers together. `valid_` ties the steps: while it is false the whole picture is
 * encoded and a new header made.
 */
#include "platform/linux/StripJpegEncoder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace tessline::platform::desktop {

namespace {

// Used for widths as well as heights, so the code relies on square MCUs.
constexpr int mcu = JpegBandWriter::mcuRows;
// Fewer rows than this in a band cost more in set-up than a helper saves.
constexpr int smallestSharedBand = 4;

constexpr std::uint8_t restartMarker(int index) { return static_cast<std::uint8_t>(0xd0 + index % 8); }

}  // namespace

std::shared_ptr<JpegEncoder> makeStripJpegEncoder() { return std::make_shared<StripJpegEncoder>(); }

StripJpegEncoder::StripJpegEncoder(int helpers, int blockWidth, long long sharedPixels)
    : pool_(helpers), blockWidth_(blockWidth), sharedPixels_(sharedPixels) {
  // A writer for each slot lets the threads encode at the same time without locking.
  for (int slot = 0; slot < pool_.threads(); ++slot) writers_.push_back(std::make_unique<JpegBandWriter>());
}

// Searches downwards, so the first divisor found is the widest. For 1920 pixels and blocks of 256,
// a row has 120 MCUs and the search starts at 16; 15 divides 120 and 2 × 240 ≥ 256, so it is 15.
// For 1366 pixels, 86 MCUs first divide by 2, and 2 × 32 < 256 gives the whole row.
int StripJpegEncoder::restartIntervalFor(int width, int blockWidth) {
  const int perRow = std::max(1, (width + mcu - 1) / mcu);
  const int most = blockWidth / mcu;
  if (most < 1) return perRow;
  for (int interval = std::min(most, perRow); interval >= 1; --interval) {
    if (perRow % interval != 0) continue;
    return 2 * interval * mcu >= blockWidth ? interval : perRow;
  }
  return perRow;
}

std::vector<StripJpegEncoder::Band> StripJpegEncoder::bandsFor(const ChangedRows& changed, bool everything) const {
  std::vector<Band> runs;
  const int blockPixels = interval_ * mcu;
  if (everything || changed.isEvery()) {
    runs.push_back({0, rows_, 0, blocks_});
  } else {
    for (const auto& span : changed.spans()) {
      // Both directions round outwards, since a block is encoded whole: rows 15 to 17 become MCU
      // rows 0 to 2, and with blocks of 64 pixels columns 60 to 70 become blocks 0 to 2.
      const int first = std::max(0, span.first) / mcu;
      const int end = std::min(rows_, (std::min(span.end, height_) + mcu - 1) / mcu);
      const int left = std::clamp(span.left, 0, width_) / blockPixels;
      const int right = static_cast<int>(std::min<long long>(
          blocks_, (static_cast<long long>(std::min(span.right, width_)) + blockPixels - 1) / blockPixels));
      if (first >= end || left >= right) continue;
      // Spans that share an MCU row share a band, over the blocks of both.
      if (!runs.empty() && runs.back().end > first) {
        // Without this union two bands could hold the same block, and two threads would write the
        // same entry of `segments_`.
        Band& run = runs.back();
        run.end = std::max(run.end, end);
        run.left = std::min(run.left, left);
        run.right = std::max(run.right, right);
      } else {
        runs.push_back({first, end, left, right});
      }
    }
  }
  int total = 0;
  for (const Band& run : runs) total += (run.end - run.first) * (run.right - run.left);
  if (!worthSharing(total)) return runs;
  // Cut the runs by rows so that every slot gets about the same share of blocks.
  const int share = std::max(smallestSharedBand * blocks_, (total + pool_.threads() - 1) / pool_.threads());
  std::vector<Band> bands;
  for (const Band& run : runs) {
    const int rowsPerBand = std::max(1, share / (run.right - run.left));
    for (int first = run.first; first < run.end; first += rowsPerBand) {
      bands.push_back({first, std::min(run.end, first + rowsPerBand), run.left, run.right});
    }
  }
  return bands;
}

bool StripJpegEncoder::worthSharing(int blocks) const {
  // Counts whole blocks, padding included: 1920 × 1080 in 8 blocks of 15 MCUs by 68 rows is
  // 2,088,960 pixels, exactly the default limit, and so stays on one thread.
  const long long pixels = static_cast<long long>(blocks) * interval_ * mcu * mcu;
  return pool_.threads() > 1 && blocks > smallestSharedBand * blocks_ && pixels > sharedPixels_;
}

// Slots draw band numbers from a shared counter until none are left. Bands never overlap, so
// entries of `segments_` need no lock. After a failure some entries may already be replaced, which
// is why the caller must then clear `valid_`.
bool StripJpegEncoder::encodeBands(const Image& image, int level, const std::vector<Band>& bands) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  const bool wantHeader = !valid_;
  const int blockPixels = interval_ * mcu;
  auto work = [&](int slot) {
    JpegBandWriter& writer = *writers_[static_cast<std::size_t>(slot)];
    for (std::size_t index; (index = next.fetch_add(1)) < bands.size() && !failed;) {
      const Band& band = bands[index];
      const int across = band.right - band.left;
      // The segment count has to match the band's blocks, because the copying below indexes by row
      // and block.
      if (!writer.encode(image, level, band.first * mcu, std::min(image.height, band.end * mcu),
                         band.left * blockPixels, std::min(image.width, band.right * blockPixels), interval_) ||
          static_cast<int>(writer.segments().size()) != (band.end - band.first) * across) {
        failed = true;
        return;
      }
      // The band's segments go into one new buffer that is never written again once shared, so
      // that pictures still on their way to the socket keep reading the bytes they were made of.
      // A segment followed in the buffer by the one after it in the picture carries its restart
      // marker along, so that runs of them join into one piece of the picture.
      const auto& written = writer.segments();
      std::size_t length = 0;
      for (const auto& segment : written) length += segment.size() + 2;
      auto buffer = std::make_shared<Bytes>();
      buffer->reserve(length);
      for (int row = band.first; row < band.end; ++row) {
        for (int block = band.left; block < band.right; ++block) {
          const auto segment = written[static_cast<std::size_t>((row - band.first) * across + block - band.left)];
          const std::size_t at = buffer->size();
          buffer->insert(buffer->end(), segment.begin(), segment.end());
          // Numbered across the picture, not the band, because the marker's number depends on the
          // block's place in the whole JPEG.
          const int index = row * blocks_ + block;
          // At the right edge of a band narrower than the picture, the next segment lies in
          // another buffer, so no marker is written here.
          const bool nextFollows = block + 1 < band.right || (across == blocks_ && row + 1 < band.end);
          if (nextFollows) {
            const std::uint8_t marker[2] = {0xff, restartMarker(index)};
            buffer->insert(buffer->end(), marker, marker + 2);
          }
          // The buffer pointer stays null until all the band's bytes are in place and the buffer
          // can be shared as const.
          segments_[static_cast<std::size_t>(index)] = {nullptr, at, segment.size(), nextFollows};
        }
      }
      std::shared_ptr<const Bytes> shared = std::move(buffer);
      for (int row = band.first; row < band.end; ++row)
        for (int block = band.left; block < band.right; ++block)
          segments_[static_cast<std::size_t>(row * blocks_ + block)].buffer = shared;
      // The first band of a fresh start spans the whole width: its header is the picture's but
      // for the height.
      if (wantHeader && index == 0) {
        auto header = std::make_shared<Bytes>();
        if (!JpegBandWriter::headerForHeight(writer.header(), image.height, *header)) failed = true;
        header_ = std::move(header);
      }
    }
  };
  int blocks = 0;
  for (const Band& band : bands) blocks += (band.end - band.first) * (band.right - band.left);
  // `work` refers to locals of this function, so `run` must not return before the slots are done.
  if (bands.size() == 1 || !worthSharing(blocks)) {
    work(0);  // nothing to share, or less than waking the helpers costs
  } else {
    pool_.run(work);
  }
  return !failed;
}

ByteChain StripJpegEncoder::assemble() const {
  static constexpr std::uint8_t markers[8][2] = {{0xff, 0xd0}, {0xff, 0xd1}, {0xff, 0xd2}, {0xff, 0xd3},
                                                 {0xff, 0xd4}, {0xff, 0xd5}, {0xff, 0xd6}, {0xff, 0xd7}};
  static constexpr std::uint8_t end[2] = {0xff, 0xd9};  // end of image
  ByteChain jpeg;
  jpeg.append(header_, *header_);
  for (std::size_t index = 0; index < segments_.size(); ++index) {
    const Segment& segment = segments_[index];
    const bool last = index + 1 == segments_.size();
    // A marked segment takes its two marker bytes along from the buffer; the others get theirs
    // from the static table, which needs no owner.
    const std::span<const std::uint8_t> bytes(segment.buffer->data() + segment.offset,
                                              segment.length + (segment.marked && !last ? 2 : 0));
    jpeg.append(segment.buffer, bytes);
    if (!last && !segment.marked) jpeg.append(nullptr, markers[index % 8]);
  }
  jpeg.append(nullptr, end);
  return jpeg;
}

std::optional<Bytes> StripJpegEncoder::encode(const Image& image, double quality, const ChangedRows& changed) {
  std::optional<ByteChain> jpeg = encodePieces(image, quality, changed);
  if (!jpeg) return std::nullopt;
  return jpeg->flatten();
}

std::optional<ByteChain> StripJpegEncoder::encodePieces(const Image& image, double quality, const ChangedRows& changed) {
  lastEncodedRows_ = lastEncodedBlocks_ = 0;
  // The quality test is written as a negation so that NaN is refused too.
  if (image.empty() || !(quality >= 0 && quality <= 1) || image.height > 65535 || image.width > 65535 ||
      image.stride < static_cast<std::size_t>(image.width) * 4) {
    valid_ = false;  // the caller's idea of the last picture is not ours any more
    return std::nullopt;
  }
  // Qualities that round to the same level, such as 0.78 and 0.781, keep the segments usable.
  const int level = std::max(1, static_cast<int>(std::lround(quality * 100)));
  const bool startOver = !valid_ || image.width != width_ || image.height != height_ || level != level_;
  if (startOver) {
    // Must be cleared before `encodeBands`, which reads it to decide whether to make a header.
    valid_ = false;
    width_ = image.width;
    height_ = image.height;
    level_ = level;
    interval_ = restartIntervalFor(image.width, blockWidth_);
    // The second division is exact, as the interval divides the row: 131 pixels are 9 MCUs, or 3
    // blocks of 3.
    blocks_ = (image.width + mcu - 1) / mcu / interval_;
    rows_ = (image.height + mcu - 1) / mcu;
    segments_.assign(static_cast<std::size_t>(rows_) * blocks_, {});
  }
  const std::vector<Band> bands = bandsFor(changed, startOver);
  for (const Band& band : bands) {
    lastEncodedRows_ += band.end - band.first;
    lastEncodedBlocks_ += (band.end - band.first) * (band.right - band.left);
  }
  // With no bands the picture is assembled from kept segments alone.
  if (!bands.empty() && !encodeBands(image, level, bands)) {
    valid_ = false;
    return std::nullopt;
  }
  valid_ = true;
  return assemble();
}

}  // namespace tessline::platform::desktop
