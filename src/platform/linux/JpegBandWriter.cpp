#include "platform/linux/JpegBandWriter.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_write_range(void* address, unsigned long size);
extern "C" void __tsan_read_range(void* address, unsigned long size);
#endif

namespace tessline::platform::desktop {

namespace {

constexpr std::uint8_t markerPrefix = 0xff;
constexpr std::uint8_t startOfImage = 0xd8, endOfImage = 0xd9, startOfScan = 0xda, baselineFrame = 0xc0;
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
  jpeg_compress_struct compress{};
  struct Errors {
    jpeg_error_mgr manager{};
    std::jmp_buf jump{};
  } errors;
  jpeg_destination_mgr destination{};
  // The output: grown by doubling, kept from band to band.
  std::unique_ptr<std::uint8_t[]> buffer;
  std::size_t capacity = 0, size = 0;
  std::vector<JSAMPROW> rows;
  bool created = false;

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
  state.grow(state.capacity * 2);
  compress->dest->next_output_byte = state.buffer.get() + state.size;
  compress->dest->free_in_buffer = state.capacity - state.size;
  return TRUE;
}
void termDestination(j_compress_ptr compress) {
  auto& state = stateOf(compress);
  state.size = state.capacity - compress->dest->free_in_buffer;
}

// Kept out of `encode` so that nothing with a destructor lives in the frame `longjmp` leaves.
bool compressBand(JpegBandWriter::State& state, int width, int height, int quality) {
  jpeg_compress_struct& compress = state.compress;
  if (setjmp(state.errors.jump)) {
    jpeg_abort_compress(&compress);
    return false;
  }
  compress.image_width = static_cast<JDIMENSION>(width);
  compress.image_height = static_cast<JDIMENSION>(height);
  compress.input_components = 4;
  compress.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&compress);
  jpeg_set_colorspace(&compress, JCS_YCbCr);
  jpeg_set_quality(&compress, quality, TRUE);
  compress.comp_info[0].h_samp_factor = 2;
  compress.comp_info[0].v_samp_factor = 2;
  for (int c = 1; c < 3; ++c) compress.comp_info[c].h_samp_factor = compress.comp_info[c].v_samp_factor = 1;
  // TurboJPEG's choice below quality 96: the fast integer DCT.
  compress.dct_method = quality >= 96 ? JDCT_ISLOW : JDCT_IFAST;
  compress.restart_in_rows = 1;
  jpeg_start_compress(&compress, TRUE);
  while (compress.next_scanline < compress.image_height) {
    jpeg_write_scanlines(&compress, state.rows.data() + compress.next_scanline,
                         compress.image_height - compress.next_scanline);
  }
  jpeg_finish_compress(&compress);
  return true;
}

}  // namespace

JpegBandWriter::JpegBandWriter() : state_(std::make_unique<State>()) {}

JpegBandWriter::~JpegBandWriter() {
  if (state_->created) jpeg_destroy_compress(&state_->compress);
}

bool JpegBandWriter::encode(const Image& image, int quality, int first, int end) {
  header_ = {};
  segments_.clear();
  if (image.empty() || first < 0 || end > image.height || first >= end || first % mcuRows != 0 || quality < 1 ||
      quality > 100 || image.stride < static_cast<std::size_t>(image.width) * 4) {
    return false;
  }
  State& state = *state_;
  if (!state.created) {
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
  state.rows.resize(static_cast<std::size_t>(end - first));
  for (int y = first; y < end; ++y) state.rows[static_cast<std::size_t>(y - first)] = image.row(y);
  noteRead(image.row(first), image.stride * static_cast<std::size_t>(end - first - 1) + image.width * 4u);
  if (!compressBand(state, image.width, end - first, quality)) return false;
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
    if (bytes[i] != markerPrefix || bytes[i + 1] == 0) continue;
    const std::uint8_t marker = bytes[i + 1];
    if (marker != endOfImage && (marker < firstRestart || marker > lastRestart)) return false;
    segments_.emplace_back(bytes + segmentStart, i - segmentStart);
    if (marker == endOfImage) return true;
    segmentStart = i + 2;
    ++i;
  }
  return false;
}

bool JpegBandWriter::headerForHeight(std::span<const std::uint8_t> header, int height, std::vector<std::uint8_t>& out) {
  out.assign(header.begin(), header.end());
  if (height <= 0 || height > 65535) return false;
  for (std::size_t at = 2; at + 4 <= out.size();) {
    if (out[at] != markerPrefix) return false;
    const std::uint8_t marker = out[at + 1];
    const std::size_t length = (static_cast<std::size_t>(out[at + 2]) << 8) | out[at + 3];
    if (marker == baselineFrame) {
      if (length < 8 || at + 2 + length > out.size()) return false;
      // Length (2), precision (1), then the number of lines.
      out[at + 5] = static_cast<std::uint8_t>(height >> 8);
      out[at + 6] = static_cast<std::uint8_t>(height & 0xff);
      return true;
    }
    at += 2 + length;
  }
  return false;
}

}  // namespace tessline::platform::desktop
