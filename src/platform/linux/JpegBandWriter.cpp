/*
 * Compresses a block of a BGRX picture to a JPEG in memory, then cuts that JPEG into a header and
 * restart-interval segments. `encode` checks the arguments, sets libjpeg up at the first use,
 * sizes the planes and calls `compressBand`, which converts and compresses one MCU row at a time.
 * The destination callbacks collect the output in `State`'s buffer, and `split` walks those bytes.
 * Header and segments are views into that buffer, so the next encode overwrites or frees what they
 * show.
 */
#include "platform/linux/JpegBandWriter.h"

#include <csetjmp>
#include <cstdio>
#include <algorithm>
#include <cstring>

#include <jpeglib.h>
#include <libyuv/convert_from_argb.h>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_write_range(void* address, unsigned long size);
extern "C" void __tsan_read_range(void* address, unsigned long size);
#endif

namespace tessline::platform::desktop {

namespace {

constexpr std::uint8_t markerPrefix = 0xff;
constexpr std::uint8_t startOfImage = 0xd8, endOfImage = 0xd9, startOfScan = 0xda, baselineFrame = 0xc0;
// The eight restart codes are used in turn, so a segment is known by its order and not by its
// marker.
constexpr std::uint8_t firstRestart = 0xd0, lastRestart = 0xd7;

// libjpeg is not built with ThreadSanitizer: tell it what the library read and wrote on this
// thread, so that a picture or a segment shared without a hand-over shows up as a race.
void noteWritten([[maybe_unused]] const void* bytes, [[maybe_unused]] std::size_t size) {
#if defined(__SANITIZE_THREAD__)
  __tsan_write_range(const_cast<void*>(bytes), size);
#endif
}
void noteRead([[maybe_unused]] const void* bytes, [[maybe_unused]] std::size_t size) {
#if defined(__SANITIZE_THREAD__)
  __tsan_read_range(const_cast<void*>(bytes), size);
#endif
}

}  // namespace

struct JpegBandWriter::State {
  // Its `client_data` points back to the `State` around it, so a `State` must not move once the
  // compressor is created.
  jpeg_compress_struct compress{};
  // `manager` has to stay the first member: `failJump` gets a pointer to it alone and casts that
  // to the whole struct to reach `jump`.
  struct Errors {
    jpeg_error_mgr manager{};
    std::jmp_buf jump{};
  } errors;
  jpeg_destination_mgr destination{};
  // The output: grown by doubling, kept from band to band.
  std::unique_ptr<std::uint8_t[]> buffer;
  // `size` is how much `grow` must preserve while libjpeg writes, and the length of the JPEG once
  // it has finished.
  std::size_t capacity = 0, size = 0;
  // One MCU row as full-range 4:2:0 planes, padded to whole MCUs by repeating the edges.
  std::vector<std::uint8_t> y, u, v;
  int paddedWidth = 0;
  // Row pointers into the planes above, as raw input wants them; they must be set again whenever
  // the planes are reallocated.
  JSAMPROW yRows[16], uRows[8], vRows[8];
  bool created = false;

  // Copies only the first `size` bytes, so callers first set `size` to what must survive: 0 for a
  // new picture, the full capacity when libjpeg has run out of room.
  void grow(std::size_t wanted) {
    auto bigger = std::make_unique<std::uint8_t[]>(wanted);
    if (size) std::memcpy(bigger.get(), buffer.get(), size);
    buffer = std::move(bigger);
    capacity = wanted;
  }
};

namespace {

JpegBandWriter::State& stateOf(j_compress_ptr compress) {
  return *reinterpret_cast<JpegBandWriter::State*>(compress->client_data);
}

// libjpeg cannot go on after `error_exit`, and its default handler ends the process. The jump
// lands in `compressBand`, which then returns false.
void failJump(j_common_ptr common) {
  auto* errors = reinterpret_cast<decltype(JpegBandWriter::State::errors)*>(common->err);
  std::longjmp(errors->jump, 1);
}
void stayQuiet(j_common_ptr) {}

void initDestination(j_compress_ptr compress) {
  auto& state = stateOf(compress);
  state.size = 0;
  if (state.capacity < 65536) state.grow(65536);
  compress->dest->next_output_byte = state.buffer.get();
  compress->dest->free_in_buffer = state.capacity;
}
boolean emptyOutput(j_compress_ptr compress) {
  auto& state = stateOf(compress);
  // libjpeg hands the whole buffer back when it is full.
  state.size = state.capacity;
  // With 65536 bytes full, the buffer grows to 131072 and writing goes on at offset 65536 with
  // 65536 bytes free. TRUE tells libjpeg that there is room again.
  state.grow(state.capacity * 2);
  compress->dest->next_output_byte = state.buffer.get() + state.size;
  compress->dest->free_in_buffer = state.capacity - state.size;
  return TRUE;
}
void termDestination(j_compress_ptr compress) {
  auto& state = stateOf(compress);
  // The free bytes are all at the end: a capacity of 131072 with 50000 free means a JPEG of 81072
  // bytes.
  state.size = state.capacity - compress->dest->free_in_buffer;
}

// Rows [first, first + count) of `image` (count ≤ 16) into the state's planes, with libyuv's
// full-range conversion (the YCbCr that JPEG means), the edges repeated out to whole MCUs.
void convertMcuRow(JpegBandWriter::State& state, const Image& image, int first, int count) {
  const int width = image.width, padded = state.paddedWidth;
  // Odd sizes round up, as a last lone column or row still needs its chroma: 35 pixels take 18
  // samples, in a chroma row padded to 24.
  const int chromaWidth = (width + 1) / 2, chromaPadded = padded / 2, chromaCount = (count + 1) / 2;
  libyuv::ARGBToJ420(image.row(first), static_cast<int>(image.stride), state.y.data(), padded, state.u.data(),
                     chromaPadded, state.v.data(), chromaPadded, width, count);
  // Widens the used rows first, then copies the last of them downwards, so that the copies carry
  // the padding too. It needs at least one used column and row, which `encode` has checked.
  const auto pad = [](std::vector<std::uint8_t>& plane, int stride, int used, int rows, int allRows) {
    for (int row = 0; row < rows; ++row) {
      std::uint8_t* line = plane.data() + static_cast<std::size_t>(row) * stride;
      std::memset(line + used, line[used - 1], static_cast<std::size_t>(stride - used));
    }
    for (int row = rows; row < allRows; ++row) {
      std::memcpy(plane.data() + static_cast<std::size_t>(row) * stride,
                  plane.data() + static_cast<std::size_t>(rows - 1) * stride, static_cast<std::size_t>(stride));
    }
  };
  pad(state.y, padded, width, count, 16);
  pad(state.u, chromaPadded, chromaWidth, chromaCount, 8);
  pad(state.v, chromaPadded, chromaWidth, chromaCount, 8);
}

// Kept out of `encode` so that nothing with a destructor lives in the frame `longjmp` leaves.
bool compressBand(JpegBandWriter::State& state, const Image& image, int first, int end, int quality,
                  int restartInterval) {
  jpeg_compress_struct& compress = state.compress;
  // An error in a libjpeg call below comes back here with a nonzero value. The abort leaves the
  // compressor idle and reusable for the next band.
  if (setjmp(state.errors.jump)) {
    jpeg_abort_compress(&compress);
    return false;
  }
  compress.image_width = static_cast<JDIMENSION>(image.width);
  compress.image_height = static_cast<JDIMENSION>(end - first);
  compress.input_components = 3;
  compress.in_color_space = JCS_YCbCr;
  // Derives its settings from `in_color_space`, so that comes before it, and resets the sampling,
  // the restart interval and the raw input flag, so those come after it.
  jpeg_set_defaults(&compress);
  jpeg_set_colorspace(&compress, JCS_YCbCr);
  // TRUE limits the quantisation tables to 8-bit values, which keeps the frame baseline, the kind
  // `headerForHeight` looks for.
  jpeg_set_quality(&compress, quality, TRUE);
  compress.comp_info[0].h_samp_factor = 2;
  compress.comp_info[0].v_samp_factor = 2;
  for (int c = 1; c < 3; ++c) compress.comp_info[c].h_samp_factor = compress.comp_info[c].v_samp_factor = 1;
  // TurboJPEG's choice below quality 96: the fast integer DCT.
  compress.dct_method = quality >= 96 ? JDCT_ISLOW : JDCT_IFAST;
  compress.restart_interval = static_cast<unsigned int>(restartInterval);
  // libjpeg then skips its own colour conversion and downsampling, and each write must bring a
  // full MCU row: 16 luma lines and 8 of each chroma.
  compress.raw_data_in = TRUE;
  // TRUE writes all tables again, so the header is complete although the compressor is reused.
  jpeg_start_compress(&compress, TRUE);
  JSAMPARRAY planes[3] = {state.yRows, state.uRows, state.vRows};
  for (int row = first; row < end; row += JpegBandWriter::mcuRows) {
    // The last row may be short: in a picture 1080 high, the MCU row from 1072 has a count of 8,
    // and the other 8 lines are padding.
    convertMcuRow(state, image, row, std::min(JpegBandWriter::mcuRows, end - row));
    jpeg_write_raw_data(&compress, planes, JpegBandWriter::mcuRows);
  }
  jpeg_finish_compress(&compress);
  return true;
}

}  // namespace

JpegBandWriter::JpegBandWriter() : state_(std::make_unique<State>()) {}

JpegBandWriter::~JpegBandWriter() {
  if (state_->created) jpeg_destroy_compress(&state_->compress);
}

bool JpegBandWriter::encode(const Image& whole, int quality, int first, int end, int left, int right,
                            int restartInterval) {
  header_ = {};
  segments_.clear();
  if (whole.empty() || first < 0 || end > whole.height || first >= end || first % mcuRows != 0 || left < 0 ||
      right > whole.width || left >= right || left % mcuRows != 0 || (right % mcuRows != 0 && right != whole.width) ||
      quality < 1 || quality > 100 || restartInterval < 1 || restartInterval > 65535 ||
      whole.stride < static_cast<std::size_t>(whole.width) * 4) {
    return false;
  }
  // The block's columns as a picture of their own: the same rows, the pixels from `left` on.
  Image image = whole;
  image.width = right - left;
  // Shares ownership of the pixels but starts `left` pixels in: 32 means 128 bytes. The stride
  // stays the whole picture's, so stepping down a row still works.
  image.pixels = std::shared_ptr<std::uint8_t[]>(whole.pixels, whole.pixels.get() + static_cast<std::size_t>(left) * 4);
  State& state = *state_;
  if (!state.created) {
    // The error manager must be set before the create call, and `dest` after it, because that call
    // clears the struct.
    state.compress.err = jpeg_std_error(&state.errors.manager);
    state.errors.manager.error_exit = failJump;
    state.errors.manager.output_message = stayQuiet;
    jpeg_create_compress(&state.compress);
    state.compress.client_data = &state;
    state.destination.init_destination = initDestination;
    state.destination.empty_output_buffer = emptyOutput;
    state.destination.term_destination = termDestination;
    state.compress.dest = &state.destination;
    state.created = true;
  }
  // Rounds up to whole MCUs: a width of 1000 becomes 63 × 16 = 1008.
  const int padded = (image.width + mcuRows - 1) / mcuRows * mcuRows;
  if (padded != state.paddedWidth) {
    state.paddedWidth = padded;
    state.y.assign(static_cast<std::size_t>(padded) * 16, 0);
    state.u.assign(static_cast<std::size_t>(padded / 2) * 8, 0);
    state.v.assign(static_cast<std::size_t>(padded / 2) * 8, 0);
    for (int row = 0; row < 16; ++row) state.yRows[row] = state.y.data() + static_cast<std::size_t>(row) * padded;
    for (int row = 0; row < 8; ++row) {
      state.uRows[row] = state.u.data() + static_cast<std::size_t>(row) * (padded / 2);
      state.vRows[row] = state.v.data() + static_cast<std::size_t>(row) * (padded / 2);
    }
  }
  noteRead(image.row(first), image.stride * static_cast<std::size_t>(end - first - 1) + image.width * 4u);
  if (!compressBand(state, image, first, end, quality, restartInterval)) return false;
  noteWritten(state.buffer.get(), state.size);
  if (!split()) {
    segments_.clear();
    return false;
  }
  return true;
}

bool JpegBandWriter::split() {
  const std::uint8_t* bytes = state_->buffer.get();
  const std::size_t size = state_->size;
  if (size < 4 || bytes[0] != markerPrefix || bytes[1] != startOfImage) return false;
  // Marker segments up to and including the scan header.
  std::size_t at = 2;
  for (;;) {
    if (at + 4 > size || bytes[at] != markerPrefix) return false;
    const std::uint8_t marker = bytes[at + 1];
    // The length is big-endian and includes its own two bytes but not the marker: bytes 00 11 mean
    // 17, so `at` moves on by 19.
    const std::size_t length = (static_cast<std::size_t>(bytes[at + 2]) << 8) | bytes[at + 3];
    at += 2 + length;
    if (at > size) return false;
    if (marker == startOfScan) break;
  }
  header_ = {bytes, at};
  // Entropy-coded data: 0xff is always followed by a stuffed 0 inside it; any other byte after
  // 0xff is a marker, here a restart or the end of the image.
  std::size_t segmentStart = at;
  for (std::size_t i = at; i + 1 < size; ++i) {
    const void* found = std::memchr(bytes + i, markerPrefix, size - 1 - i);
    if (!found) break;
    i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - bytes);
    if (bytes[i + 1] == 0) continue;
    const std::uint8_t marker = bytes[i + 1];
    if (marker != endOfImage && (marker < firstRestart || marker > lastRestart)) return false;
    segments_.emplace_back(bytes + segmentStart, i - segmentStart);
    if (marker == endOfImage) return true;
    // Both marker bytes are left out: a marker at 100 starts the next segment at 102, where the
    // search goes on too.
    segmentStart = i + 2;
    ++i;
  }
  return false;
}

bool JpegBandWriter::headerForHeight(std::span<const std::uint8_t> header, int height, std::vector<std::uint8_t>& out) {
  out.assign(header.begin(), header.end());
  // The frame header holds the height in 16 bits. `out` has been overwritten by now, even when
  // this returns false.
  if (height <= 0 || height > 65535) return false;
  for (std::size_t at = 2; at + 4 <= out.size();) {
    if (out[at] != markerPrefix) return false;
    const std::uint8_t marker = out[at + 1];
    const std::size_t length = (static_cast<std::size_t>(out[at + 2]) << 8) | out[at + 3];
    if (marker == baselineFrame) {
      if (length < 8 || at + 2 + length > out.size()) return false;
      // Length (2), precision (1), then the number of lines.
      out[at + 5] = static_cast<std::uint8_t>(height >> 8);
      // A height of 1080 is 0x0438, so 04 goes to `at + 5` and 38 to `at + 6`.
      out[at + 6] = static_cast<std::uint8_t>(height & 0xff);
      return true;
    }
    at += 2 + length;
  }
  return false;
}

}  // namespace tessline::platform::desktop
