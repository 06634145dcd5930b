#include "platform/linux/ThirdsScaler.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessline::platform::desktop {

namespace {

// Target row r lies between source rows `near` (weight 3) and `far` (weight 1).
struct Taps {
  const std::uint8_t* near;
  const std::uint8_t* far;
};

Taps tapsFor(const std::uint8_t* source, std::size_t stride, int row) {
  const int pair = row / 2 * 3;
  const std::uint8_t* middle = source + stride * static_cast<std::size_t>(pair + 1);
  const std::uint8_t* outer = source + stride * static_cast<std::size_t>(row % 2 == 0 ? pair : pair + 2);
  return {outer, middle};
}

// Target pixels [from, width) of one row; every target pixel pair takes three source pixels.
void scaleRowFrom(Taps taps, std::uint8_t* out, int from, int width) {
  for (int x = from; x < width; ++x) {
    const int group = x / 2 * 3;
    const int outer = x % 2 == 0 ? group : group + 2, middle = group + 1;
    for (int c = 0; c < 4; ++c) {
      const int near = 3 * taps.near[outer * 4 + c] + taps.near[middle * 4 + c];
      const int far = 3 * taps.far[outer * 4 + c] + taps.far[middle * 4 + c];
      out[x * 4 + c] = static_cast<std::uint8_t>((3 * near + far + 8) >> 4);
    }
  }
}

#if defined(__x86_64__)
#define TESSLINE_AVX2 __attribute__((target("avx2")))

// Two groups (six source pixels, four target pixels) of one row: each 128-bit lane takes three
// source pixels (12 of the 16 bytes it loads) and pairs every channel of the outer pixel with
// the middle one's, so one multiply-add gives 3·outer + middle for both target pixels of a group.
TESSLINE_AVX2 inline __m256i across(const std::uint8_t* row) {
  const __m256i pairs = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 4, 9, 5, 10, 6, 11, 7,  //
                                         0, 4, 1, 5, 2, 6, 3, 7, 8, 4, 9, 5, 10, 6, 11, 7);
  const __m256i weights = _mm256_set1_epi16(0x0103);  // 3 for the outer byte, 1 for the middle
  const __m256i loaded = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 12)), 1);
  return _mm256_maddubs_epi16(_mm256_shuffle_epi8(loaded, pairs), weights);
}

TESSLINE_AVX2 inline __m256i down(__m256i near, __m256i far) {
  const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(near, 1), near), far);
  return _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(8)), 4);
}

// Eight target pixels a step; returns how many it made.
TESSLINE_AVX2 int scaleRowAvx2(Taps taps, std::uint8_t* out, int width, int sourceWidth) {
  int x = 0;
  // The last load of a step reads source pixels up to 3x/2 + 12, which must lie in the row.
  for (; x + 8 <= width && x / 2 * 3 + 13 <= sourceWidth; x += 8) {
    const std::size_t at = static_cast<std::size_t>(x / 2 * 3) * 4;
    const __m256i first = down(across(taps.near + at), across(taps.far + at));
    const __m256i second = down(across(taps.near + at + 24), across(taps.far + at + 24));
    // Packing works per lane: target pixels 0 1 | 4 5 | 2 3 | 6 7, put back in order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), 0xd8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + static_cast<std::size_t>(x) * 4), packed);
  }
  return x;
}

bool haveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}
#endif

}  // namespace

void ThirdsScaler::scaleRows(const std::uint8_t* source, std::size_t stride, const Image& target, int first,
                             int end) {
  const int width = target.width, sourceWidth = width / 2 * 3;
  first = std::max(first, 0);
  end = std::min(end, target.height);
  for (int row = first; row < end; ++row) {
    const Taps taps = tapsFor(source, stride, row);
    std::uint8_t* out = target.row(row);
    int done = 0;
#if defined(__x86_64__)
    if (haveAvx2()) done = scaleRowAvx2(taps, out, width, sourceWidth);
#endif
    scaleRowFrom(taps, out, done, width);
  }
}

}  // namespace tessline::platform::desktop
