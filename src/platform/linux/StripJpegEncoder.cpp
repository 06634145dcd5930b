/*
 * Builds each JPEG from cached pieces, one entropy-coded segment per MCU row, and encodes afresh
 * just the rows that changed. `encode` checks the input and decides whether the cache still
 * applies, `bandsFor` turns changed pixel rows into bands of MCU rows, `encodeBands` lets the
 * pool's threads refill `segments_`, and `assemble` joins header, segments and markers. `valid_`
 * ties the calls together: it is true only while `header_` and every segment belong to one picture
 * at the remembered size and level.
 */
#include "platform/linux/StripJpegEncoder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace tessline::platform::desktop {

namespace {

constexpr int mcu = JpegBandWriter::mcuRows;
// Fewer rows than this in a band cost more in set-up than a helper saves.
constexpr int smallestSharedBand = 4;

// Restart markers count modulo 8: index 0 gives 0xd0, index 7 gives 0xd7 and index 8 is 0xd0
// again.
constexpr std::uint8_t restartMarker(int index) { return static_cast<std::uint8_t>(0xd0 + index % 8); }

}  // namespace

std::shared_ptr<JpegEncoder> makeStripJpegEncoder() { return std::make_shared<StripJpegEncoder>(); }

StripJpegEncoder::StripJpegEncoder(int helpers) : pool_(helpers) {
  for (int slot = 0; slot < pool_.threads(); ++slot) writers_.push_back(std::make_unique<JpegBandWriter>());
}

std::vector<StripJpegEncoder::Band> StripJpegEncoder::bandsFor(const ChangedRows& changed, int height,
                                                               bool everything) const {
  // Rounded up, so a partial last row counts: 100 pixel rows make 7 MCU rows.
  const int rows = (height + mcu - 1) / mcu;
  std::vector<Band> runs;
  if (everything || changed.isEvery()) {
    runs.push_back({0, rows});
  } else {
    for (const auto& span : changed.spans()) {
      const int first = std::max(0, span.first) / mcu;
      // The end rounds up where the start rounds down: span 15 to 17 becomes MCU rows 0 to 2, end
      // exclusive, as it touches both.
      const int end = std::min(rows, (std::min(span.end, height) + mcu - 1) / mcu);
      if (first >= end) continue;
      // Spans that share or adjoin an MCU row become one run. Otherwise a row could land in two
      // bands, and two threads would write the same segment.
      if (!runs.empty() && runs.back().end >= first) {
        runs.back().end = std::max(runs.back().end, end);
      } else {
        runs.push_back({first, end});
      }
    }
  }
  int total = 0;
  for (const Band& run : runs) total += run.end - run.first;
  // Cut the runs so that every slot gets about the same share.
  const int share = std::max(smallestSharedBand, (total + pool_.threads() - 1) / pool_.threads());
  std::vector<Band> bands;
  for (const Band& run : runs) {
    for (int first = run.first; first < run.end; first += share) bands.push_back({first, std::min(run.end, first + share)});
  }
  return bands;
}

bool StripJpegEncoder::encodeBands(const Image& image, int level, const std::vector<Band>& bands) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  // Without a valid cache `encode` asks for everything, so a band with index 0 exists and the
  // header gets written.
  const bool wantHeader = !valid_;
  auto work = [&](int slot) {
    JpegBandWriter& writer = *writers_[static_cast<std::size_t>(slot)];
    // Each slot claims the next unclaimed band until none is left, so a slow band does not hold up
    // the others. After a failure the remaining bands are given up.
    for (std::size_t index; (index = next.fetch_add(1)) < bands.size() && !failed;) {
      const Band& band = bands[index];
      if (!writer.encode(image, level, band.first * mcu, std::min(image.height, band.end * mcu)) ||
          static_cast<int>(writer.segments().size()) != band.end - band.first) {
        failed = true;
        return;
      }
      // Each band writes only its own rows' segments.
      for (int row = band.first; row < band.end; ++row) {
        const auto segment = writer.segments()[static_cast<std::size_t>(row - band.first)];
        segments_[static_cast<std::size_t>(row)].assign(segment.begin(), segment.end());
      }
      // Exactly one thread claims index 0, so `header_` has a single writer.
      if (wantHeader && index == 0 && !JpegBandWriter::headerForHeight(writer.header(), image.height, header_)) {
        failed = true;
      }
    }
  };
  if (bands.size() == 1) {
    work(0);  // nothing to share
  } else {
    pool_.run(work);
  }
  return !failed;
}

Bytes StripJpegEncoder::assemble() const {
  // Counts two bytes of marker per segment plus two for the end. The first row has no marker
  // before it, so this is two bytes too many, trimmed by the resize below.
  std::size_t size = header_.size() + 2;
  for (const auto& segment : segments_) size += segment.size() + 2;
  Bytes jpeg(size);
  std::uint8_t* at = jpeg.data();
  std::memcpy(at, header_.data(), header_.size());
  at += header_.size();
  for (std::size_t row = 0; row < segments_.size(); ++row) {
    if (row > 0) {
      *at++ = 0xff;
      *at++ = restartMarker(static_cast<int>(row - 1));
    }
    std::memcpy(at, segments_[row].data(), segments_[row].size());
    at += segments_[row].size();
  }
  *at++ = 0xff;
  *at++ = 0xd9;  // end of image
  jpeg.resize(static_cast<std::size_t>(at - jpeg.data()));
  return jpeg;
}

std::optional<Bytes> StripJpegEncoder::encode(const Image& image, double quality, const ChangedRows& changed) {
  lastEncodedRows_ = 0;
  // Written as a negation so that a NaN quality is refused too. JPEG stores width and height in 16
  // bits, hence 65535.
  if (image.empty() || !(quality >= 0 && quality <= 1) || image.height > 65535 || image.width > 65535 ||
      image.stride < static_cast<std::size_t>(image.width) * 4) {
    valid_ = false;  // the caller's idea of the last picture is not ours any more
    return std::nullopt;
  }
  // Quality 0 still gives level 1, the lowest the JPEG library's scale has.
  const int level = std::max(1, static_cast<int>(std::lround(quality * 100)));
  const bool startOver = !valid_ || image.width != width_ || image.height != height_ || level != level_;
  if (startOver) {
    valid_ = false;
    width_ = image.width;
    height_ = image.height;
    level_ = level;
    segments_.assign(static_cast<std::size_t>((image.height + mcu - 1) / mcu), {});
  }
  const std::vector<Band> bands = bandsFor(changed, image.height, startOver);
  for (const Band& band : bands) lastEncodedRows_ += band.end - band.first;
  if (!bands.empty() && !encodeBands(image, level, bands)) {
    // Some segments may already hold the new picture and others the old, so none can be reused.
    valid_ = false;
    return std::nullopt;
  }
  valid_ = true;
  return assemble();
}

}  // namespace tessline::platform::desktop
