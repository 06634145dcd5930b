#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/Image.h"

namespace tessline::platform::desktop {

// Encodes a band of whole MCU rows (16 pixel rows at 4:2:0) of a picture, or a block of columns
// of them, as a JPEG of its own through the libjpeg API, with a restart marker after every
// `restartInterval` MCUs, the standard Huffman tables and TurboJPEG's other choices (the fast
// integer DCT below quality 96), and cuts the result into its scan header and its entropy-coded
// segments, one per restart interval in raster order. The pixels go to
// full-range YCbCr 4:2:0 with libyuv, one MCU row at a time, and are encoded from those planes
// (libjpeg's raw data input): libyuv's conversion costs less than libjpeg's own. The segments
// are exactly the restart intervals that one encode of the whole picture with the same settings
// gives when the interval divides the MCUs of a row (DC prediction and the bit buffer restart
// at every marker, 4:2:0 averages rows and columns only within their pair, and the last, partial
// MCU row or column of the picture is padded alike), so a picture can be assembled from bands
// and blocks encoded at different times.
//
// One thread at a time; it keeps its compressor and output buffer between bands. The views it
// returns stay valid until the next `encode`.
class JpegBandWriter {
 public:
  static constexpr int mcuRows = 16;

  JpegBandWriter();
  ~JpegBandWriter();
  JpegBandWriter(const JpegBandWriter&) = delete;
  JpegBandWriter& operator=(const JpegBandWriter&) = delete;

  // Rows [first, end) and columns [left, right) of `image` (`first` and `left` multiples of 16,
  // `end` and `right` too or the picture's height and width), BGRX, 4:2:0, `quality` 1…100, a
  // restart marker every `restartInterval` MCUs. False when libjpeg refuses.
  bool encode(const Image& image, int quality, int first, int end, int left, int right, int restartInterval);

  // The last band's bytes up to the end of its scan header (its height is the band's).
  std::span<const std::uint8_t> header() const { return header_; }
  // One entropy-coded segment per restart interval of the last band, without the markers.
  const std::vector<std::span<const std::uint8_t>>& segments() const { return segments_; }

  // Writes the header of a whole picture `height` rows high into `out`: `header` with the
  // frame's height replaced. False when `header` has no baseline frame header.
  static bool headerForHeight(std::span<const std::uint8_t> header, int height, std::vector<std::uint8_t>& out);

  struct State;  // libjpeg's side

 private:
  bool split();

  std::unique_ptr<State> state_;
  std::span<const std::uint8_t> header_;
  std::vector<std::span<const std::uint8_t>> segments_;
};

}  // namespace tessline::platform::desktop
