#include "platform/linux/StripJpegEncoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include <jpeglib.h>
#include <libyuv/convert_from_argb.h>

namespace tessline::platform::desktop {
namespace {

// The reference: one libjpeg encode of the whole picture, a restart marker every `interval` MCUs
// (0: after every MCU row), from the whole picture's full-range 4:2:0 planes (libyuv), edges
// repeated out to whole MCUs.
Bytes wholeEncode(const Image& image, int quality, int interval = 0) {
  const int width = image.width, height = image.height;
  const int paddedWidth = (width + 15) / 16 * 16, paddedHeight = (height + 15) / 16 * 16;
  const int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
  std::vector<std::uint8_t> y(static_cast<std::size_t>(paddedWidth) * paddedHeight);
  std::vector<std::uint8_t> u(static_cast<std::size_t>(paddedWidth / 2) * (paddedHeight / 2)), v(u.size());
  libyuv::ARGBToJ420(image.row(0), static_cast<int>(image.stride), y.data(), paddedWidth, u.data(), paddedWidth / 2,
                     v.data(), paddedWidth / 2, width, height);
  const auto pad = [](std::vector<std::uint8_t>& plane, int stride, int used, int rows, int allRows) {
    for (int row = 0; row < allRows; ++row) {
      std::uint8_t* line = plane.data() + static_cast<std::size_t>(row) * stride;
      if (row >= rows) std::memcpy(line, line - stride, static_cast<std::size_t>(stride));
      else std::memset(line + used, line[used - 1], static_cast<std::size_t>(stride - used));
    }
  };
  pad(y, paddedWidth, width, height, paddedHeight);
  pad(u, paddedWidth / 2, chromaWidth, chromaHeight, paddedHeight / 2);
  pad(v, paddedWidth / 2, chromaWidth, chromaHeight, paddedHeight / 2);

  jpeg_compress_struct compress{};
  jpeg_error_mgr errors{};
  compress.err = jpeg_std_error(&errors);
  jpeg_create_compress(&compress);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&compress, &out, &size);
  compress.image_width = static_cast<JDIMENSION>(width);
  compress.image_height = static_cast<JDIMENSION>(height);
  compress.input_components = 3;
  compress.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&compress);
  jpeg_set_quality(&compress, quality, TRUE);
  compress.comp_info[0].h_samp_factor = compress.comp_info[0].v_samp_factor = 2;
  compress.dct_method = quality >= 96 ? JDCT_ISLOW : JDCT_IFAST;  // as TurboJPEG chooses
  if (interval > 0) {
    compress.restart_interval = static_cast<unsigned int>(interval);
  } else {
    compress.restart_in_rows = 1;
  }
  compress.raw_data_in = TRUE;
  jpeg_start_compress(&compress, TRUE);
  std::vector<JSAMPROW> yRows(16), uRows(8), vRows(8);
  for (int top = 0; top < height; top += 16) {
    for (int row = 0; row < 16; ++row) yRows[row] = y.data() + static_cast<std::size_t>(top + row) * paddedWidth;
    for (int row = 0; row < 8; ++row) {
      uRows[row] = u.data() + static_cast<std::size_t>(top / 2 + row) * (paddedWidth / 2);
      vRows[row] = v.data() + static_cast<std::size_t>(top / 2 + row) * (paddedWidth / 2);
    }
    JSAMPARRAY planes[3] = {yRows.data(), uRows.data(), vRows.data()};
    jpeg_write_raw_data(&compress, planes, 16);
  }
  jpeg_finish_compress(&compress);
  jpeg_destroy_compress(&compress);
  Bytes bytes(out, out + size);
  std::free(out);
  return bytes;
}

struct Decoded {
  int width = 0, height = 0;
  long warnings = 0;  // libjpeg recovers from wrong restart markers with a warning
  std::vector<std::uint8_t> rgb;
};

Decoded decode(const Bytes& jpeg) {
  jpeg_decompress_struct decompress{};
  jpeg_error_mgr errors{};
  decompress.err = jpeg_std_error(&errors);
  // Silences the text on stderr. The warnings are still counted in `num_warnings`, which the test
  // reads.
  errors.output_message = [](j_common_ptr) {};
  jpeg_create_decompress(&decompress);
  jpeg_mem_src(&decompress, jpeg.data(), jpeg.size());
  Decoded decoded;
  if (jpeg_read_header(&decompress, TRUE) == JPEG_HEADER_OK) {
    decompress.out_color_space = JCS_RGB;
    jpeg_start_decompress(&decompress);
    decoded.width = static_cast<int>(decompress.output_width);
    decoded.height = static_cast<int>(decompress.output_height);
    decoded.rgb.resize(static_cast<std::size_t>(decoded.width) * decoded.height * 3);
    // libjpeg advances `output_scanline` itself with each row read, so it serves as both loop
    // counter and write position.
    while (decompress.output_scanline < decompress.output_height) {
      JSAMPROW row = decoded.rgb.data() + static_cast<std::size_t>(decompress.output_scanline) * decoded.width * 3;
      jpeg_read_scanlines(&decompress, &row, 1);
    }
    jpeg_finish_decompress(&decompress);
  }
  // Read after the whole picture is decoded, since a wrong restart marker shows up only when the
  // decoder reaches it.
  decoded.warnings = errors.num_warnings;
  jpeg_destroy_decompress(&decompress);
  return decoded;
}

// Detail JPEG cannot flatten: noise over a gradient.
void paintRows(Image& image, int first, int end, std::mt19937& random) {
  for (int y = first; y < end; ++y) {
    for (int x = 0; x < image.width; ++x) {
      std::uint8_t* pixel = image.pixel(x, y);
      pixel[0] = static_cast<std::uint8_t>(x * 3 + random() % 40);
      pixel[1] = static_cast<std::uint8_t>(y * 5 + random() % 40);
      pixel[2] = static_cast<std::uint8_t>(random());
      pixel[3] = 0xff;
    }
  }
}

// Gives the columns [left, right) of rows [first, end) new pixels.
void paintRect(Image& image, const ChangedRows::Span& rect, std::mt19937& random) {
  const int right = std::min(rect.right, image.width);
  for (int y = rect.first; y < rect.end; ++y) {
    for (int x = rect.left; x < right; ++x) {
      std::uint8_t* pixel = image.pixel(x, y);
      pixel[0] = static_cast<std::uint8_t>(random());
      pixel[1] = static_cast<std::uint8_t>(x + y);
      pixel[2] = static_cast<std::uint8_t>(random() % 64);
    }
  }
}

struct Step {
  std::string what;
  int width, height;
  double quality;
  std::vector<ChangedRows::Span> painted;  // rows (and columns) given new pixels, reported as changed
  bool reportEvery;                        // report every row as changed
  int expectedRows;                        // MCU rows the encoder must re-encode
  int interval = 0;                        // MCUs per restart interval (0: an MCU row)
  int expectedBlocks = -1;                 // blocks of MCU rows to re-encode (-1: as many as rows)
};

// Runs `steps` through one encoder, each picture against one whole encode of it. Every picture
// is kept as the encoder handed it on, in pieces, and must still be its own bytes after all the
// later pictures: a picture on its way to the socket shares the segments the encoder keeps.
void expectWholeEncodes(StripJpegEncoder& encoder, const std::vector<Step>& steps) {
  std::mt19937 random(12);
  Image image;
  struct Kept {
    std::string what;
    ByteChain pieces;
    Bytes reference;
  };
  std::vector<Kept> kept;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (image.width != step.width || image.height != step.height) {
      image = Image::allocate(step.width, step.height);
      paintRows(image, 0, step.height, random);
    }
    ChangedRows changed = step.reportEvery ? ChangedRows::every() : ChangedRows{};
    for (const auto& span : step.painted) {
      paintRect(image, span, random);
      if (!step.reportEvery) changed.add(span.first, span.end, span.left, span.right);
    }
    const auto pieces = encoder.encodePieces(image, step.quality, changed);
    ASSERT_TRUE(pieces);
    const std::optional<Bytes> jpeg = pieces->flatten();
    EXPECT_EQ(encoder.lastEncodedRows(), step.expectedRows);
    EXPECT_EQ(encoder.lastEncodedBlocks(), step.expectedBlocks < 0 ? step.expectedRows : step.expectedBlocks);
    const Bytes reference = wholeEncode(image, static_cast<int>(std::lround(step.quality * 100)), step.interval);
    ASSERT_EQ(*jpeg, reference);

    const Decoded ours = decode(*jpeg), whole = decode(reference);
    EXPECT_EQ(ours.warnings, 0);
    EXPECT_EQ(ours.width, step.width);
    EXPECT_EQ(ours.height, step.height);
    EXPECT_EQ(ours.rgb, whole.rgb);
    kept.push_back({step.what, *pieces, reference});
  }
  for (const Kept& picture : kept) EXPECT_TRUE(picture.pieces == picture.reference) << picture.what;
}

// The parameter is the number of helper threads.
class StripJpegEncoderTest : public ::testing::TestWithParam<int> {};

TEST_P(StripJpegEncoderTest, AssemblesExactlyTheWholeEncodeFromCachedAndNewRows) {
  const std::vector<Step> steps = {
      {"first picture, last MCU row partial", 200, 100, 0.78, {{0, 100}}, true, 7},
      {"one row", 200, 100, 0.78, {{37, 38}}, false, 1},
      {"the first and the last row", 200, 100, 0.78, {{0, 1}, {99, 100}}, false, 2},
      {"rows across an MCU boundary", 200, 100, 0.78, {{15, 17}}, false, 2},
      {"nothing", 200, 100, 0.78, {}, false, 0},
      {"every row", 200, 100, 0.78, {{0, 100}}, true, 7},
      {"two separate runs", 200, 100, 0.78, {{16, 40}, {70, 80}}, false, 3},
      {"a new size, odd both ways, reported unchanged", 131, 77, 0.78, {}, false, 5},
      {"one row of the new size", 131, 77, 0.78, {{76, 77}}, false, 1},
      {"a new quality, reported unchanged", 131, 77, 0.62, {}, false, 5},
      {"back to the first quality", 131, 77, 0.78, {{10, 20}}, false, 5},
      {"taller than a band", 64, 1000, 0.86, {{0, 1000}}, true, 63},
      {"a band's worth in the middle", 64, 1000, 0.86, {{100, 700}}, false, 38},
      {"one row high", 33, 1, 0.78, {{0, 1}}, true, 1},
  };
  StripJpegEncoder encoder(GetParam(), 0, 0);  // the helpers for all but the smallest work
  expectWholeEncodes(encoder, steps);
}

TEST_P(StripJpegEncoderTest, AssemblesExactlyTheWholeEncodeFromCachedAndNewBlocksOfColumns) {
  // Blocks of at most 64 pixels: 192 wide is 3 blocks of 4 MCUs; 131 wide is 9 MCUs, 3 blocks of
  // 3 with the last one 35 pixels; 200 wide is 13 MCUs, which nothing divides, so whole rows.
  const std::vector<Step> steps = {
      {"first picture", 192, 100, 0.78, {{0, 100}}, true, 7, 4, 21},
      {"one block", 192, 100, 0.78, {{37, 38, 70, 80}}, false, 1, 4, 1},
      {"the first block of the first row, the last of the last", 192, 100, 0.78,
       {{0, 1, 0, 1}, {99, 100, 191, 192}}, false, 2, 4, 2},
      {"first and last block of one MCU row: the blocks between too", 192, 100, 0.78,
       {{20, 21, 0, 5}, {22, 23, 180, 190}}, false, 1, 4, 3},
      {"across a block boundary and an MCU row boundary", 192, 100, 0.78, {{40, 60, 60, 70}}, false, 2, 4, 4},
      {"rows without columns: every block", 192, 100, 0.78, {{70, 71}}, false, 1, 4, 3},
      {"nothing", 192, 100, 0.78, {}, false, 0, 4, 0},
      {"columns past the right edge", 192, 100, 0.78, {{50, 51, 150, 1000}}, false, 1, 4, 1},
      {"a new size, odd both ways, reported unchanged", 131, 77, 0.78, {}, false, 5, 3, 15},
      {"the partial last block of the partial last row", 131, 77, 0.78, {{76, 77, 130, 131}}, false, 1, 3, 1},
      {"the middle block", 131, 77, 0.78, {{0, 16, 50, 90}}, false, 1, 3, 1},
      {"a new quality, reported unchanged", 131, 77, 0.62, {}, false, 5, 3, 15},
      {"two blocks in two runs of rows", 131, 77, 0.62, {{0, 20, 0, 10}, {50, 60, 100, 120}}, false, 3, 3, 3},
      {"a width nothing divides", 200, 100, 0.78, {}, false, 7, 13, 7},
      {"one column of it: the whole row", 200, 100, 0.78, {{50, 51, 10, 11}}, false, 1, 13, 1},
  };
  StripJpegEncoder encoder(GetParam(), 64, 0);
  expectWholeEncodes(encoder, steps);
}

TEST(StripJpegEncoderIntervalTest, DividesTheRowIntoBlocksNoWiderThanAsked) {
  struct Case {
    int width, blockWidth, interval;
  };
  const std::vector<Case> cases = {
      {1920, 256, 15},  // 8 blocks of 240
      {1280, 256, 16},  // 5 blocks of 256
      {3840, 256, 16},  // 15 blocks of 256
      {1366, 256, 86},  // 86 = 2 × 43: blocks of 32 would be too narrow, so whole rows
      {1921, 256, 11},  // 121 MCUs, the last one a single column
      {192, 64, 4},
      {1920, 0, 120},  // whole rows asked for
      {1920, 8, 120},  // narrower than an MCU: whole rows
      {8, 256, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StripJpegEncoder::restartIntervalFor(c.width, c.blockWidth), c.interval)
        << c.width << " wide, blocks of " << c.blockWidth;
  }
}

// With 0 helpers the caller's thread does all the work; with 3 the bands are shared, and the bytes
// must not depend on it.
INSTANTIATE_TEST_SUITE_P(Helpers, StripJpegEncoderTest, ::testing::Values(0, 3),
                         [](const auto& info) { return std::to_string(info.param) + "Helpers"; });

TEST(StripJpegEncoderCacheTest, KeepsTheBytesOfRowsReportedUnchangedAndStartsOverAfterAFailure) {
  StripJpegEncoder encoder(1, 0);
  std::mt19937 random(5);
  Image image = Image::allocate(48, 64);
  paintRows(image, 0, 64, random);
  const auto first = encoder.encode(image, 0.78, ChangedRows::every());
  ASSERT_TRUE(first);
  // New pixels that nobody reported: the cached picture stands.
  paintRows(image, 20, 30, random);
  const auto unreported = encoder.encode(image, 0.78, ChangedRows{});
  ASSERT_TRUE(unreported);
  EXPECT_EQ(*unreported, *first);
  // A picture the encoder refuses leaves nothing to reuse.
  EXPECT_FALSE(encoder.encode(image, 1.5, ChangedRows{}));
  const auto after = encoder.encode(image, 0.78, ChangedRows{});
  ASSERT_TRUE(after);
  EXPECT_EQ(encoder.lastEncodedRows(), 4);
  EXPECT_EQ(*after, wholeEncode(image, 78));
}

// A flat picture takes next to nothing a pixel; noise after it takes tens of times more (about
// 170 KiB here), so the output outgrows the buffer that was enough for the last picture while
// libjpeg is writing it.
TEST(StripJpegEncoderCacheTest, GivesTheWholeEncodeWhenABandTakesFarMoreBytesThanTheLast) {
  StripJpegEncoder encoder(0, 64);
  std::mt19937 random(8);
  constexpr int side = 512;
  Image image = Image::allocate(side, side);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) std::memcpy(image.pixel(x, y), "\x80\x80\x80\xff", 4);
  const auto flat = encoder.encodePieces(image, 0.78, ChangedRows::every());
  ASSERT_TRUE(flat);
  const Bytes flatReference = wholeEncode(image, 78, 4);
  EXPECT_TRUE(*flat == flatReference);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side * 4; ++x) image.row(y)[x] = static_cast<std::uint8_t>(random());
  ChangedRows all;
  all.add(0, side);
  const auto noise = encoder.encode(image, 0.78, all);
  ASSERT_TRUE(noise);
  EXPECT_GT(noise->size(), 10 * flat->size());
  EXPECT_EQ(*noise, wholeEncode(image, 78, 4));
  EXPECT_TRUE(*flat == flatReference) << "the flat picture's pieces stay its own";
}

TEST(ChangedRowsTest, MergesSpansAndMapsThemThroughAScale) {
  ChangedRows rows;
  rows.add(10, 20);
  rows.add(30, 40);
  rows.add(20, 25);  // touches the first
  rows.add(5, 6);
  rows.add(0, 0);  // empty
  EXPECT_EQ(rows.spans(), (std::vector<ChangedRows::Span>{{5, 6}, {10, 25}, {30, 40}}));
  // Span ends are exclusive: row 24 is in 10 to 25, while row 25 is not, so 25 to 30 falls in the
  // gap.
  EXPECT_TRUE(rows.touches(24, 26));
  EXPECT_FALSE(rows.touches(25, 30));
  EXPECT_FALSE(rows.touches(6, 10));
  // Counts rows below 35 only: one from the first span, 15 from the second, and 30 to 34 from the
  // third.
  EXPECT_EQ(rows.count(35), 1 + 15 + 5);
  rows.add(0, 100);
  EXPECT_EQ(rows.spans(), (std::vector<ChangedRows::Span>{{0, 100}}));

  ChangedRows one;
  one.add(100, 101);
  // Halving with a reach of 2 source rows: source rows 98…102 land on target rows 49…51.
  EXPECT_EQ(one.scaled(200, 100, 2).spans(), (std::vector<ChangedRows::Span>{{49, 52}}));
  ChangedRows edge;
  edge.add(0, 1);
  // The reach is cut off at the top: source rows 0 to 4 land on target rows 0 to 2.
  EXPECT_EQ(edge.scaled(200, 100, 4).spans(), (std::vector<ChangedRows::Span>{{0, 3}}));
  EXPECT_TRUE(ChangedRows::every().scaled(200, 100, 2).isEvery());
  EXPECT_TRUE(ChangedRows{}.scaled(200, 100, 2).isNone());
}

TEST(ChangedRowsTest, KeepsTheColumnsOfEachSpanAndMapsThemThroughAScale) {
  constexpr int all = ChangedRows::everyColumn;
  ChangedRows rows;
  rows.add(10, 20, 100, 200);
  rows.add(40, 50, 300, 310);
  rows.add(20, 22, 50, 60);  // touches the first: the union of both
  EXPECT_EQ(rows.spans(), (std::vector<ChangedRows::Span>{{10, 22, 50, 200}, {40, 50, 300, 310}}));
  rows.add(45, 46);  // every column
  EXPECT_EQ(rows.spans(), (std::vector<ChangedRows::Span>{{10, 22, 50, 200}, {40, 50, 0, all}}));
  rows.add(60, 61, 5, 5);  // no column
  EXPECT_EQ(rows.spans().size(), 2u);

  ChangedRows rect;
  rect.add(100, 101, 400, 402);
  // Halving both ways, reaches of 2 rows and 4 columns.
  EXPECT_EQ(rect.scaled(800, 200, 400, 100, 4, 2).spans(), (std::vector<ChangedRows::Span>{{49, 52, 198, 203}}));
  // Rows alone: every column, as the width may have changed too.
  EXPECT_EQ(rect.scaled(200, 100, 2).spans(), (std::vector<ChangedRows::Span>{{49, 52, 0, all}}));
  // A span of every column stays so.
  ChangedRows wide;
  wide.add(0, 1);
  EXPECT_EQ(wide.scaled(800, 200, 400, 100, 4, 2).spans(), (std::vector<ChangedRows::Span>{{0, 2, 0, all}}));
}

}  // namespace
}  // namespace tessline::platform::desktop
