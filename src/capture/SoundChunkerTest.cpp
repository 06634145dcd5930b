/*
 * Tests the conversion on its own through the static `convert`, then the chunking through `append`
 * with a handler that collects the chunks. The helpers decode output bytes back into 16-bit
 * values, so expectations can be written as sample values. The chunking tests compare the chunks
 * handed on with the bytes still buffered, which together account for all the converted input.
 */
#include "capture/SoundChunker.h"

#include <cstdint>
#include <limits>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tessline::capture {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Reverses the byte order that `convert` writes: 0x01, 0xE0 joins to 0xE001, which is -8191 as a
// signed value. A trailing single byte is ignored.
std::vector<std::int16_t> samplesOf(const Bytes& bytes) {
  std::vector<std::int16_t> values;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    values.push_back(static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  return values;
}

std::vector<std::int16_t> converted(std::vector<float> input) {
  Bytes out;
  SoundChunker::convert(input, out);
  // Needed because `samplesOf` would silently skip half a sample at the end.
  EXPECT_EQ(out.size() % 2, 0u);
  return samplesOf(out);
}

// The defaults are the accepted format, so a test spells out the rate or channel count only where
// it matters.
platform::AudioSample sample(std::vector<float> values, int rate = 48000, int channels = 1) {
  return platform::AudioSample{std::move(values), rate, channels};
}

constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

struct ConversionCase {
  const char* name;
  std::vector<float> input;
  std::vector<std::int16_t> output;
};

TEST(SoundChunkerTest, ConvertsPairsByTheTable) {
  // In the first row 0.5 × 32767 = 16383.5 is cut to 16383, and the pair -2 and 0 averages -1,
  // giving -32767; clamping each value before averaging would give -0.5 instead. In the second,
  // -0.25 × 32767 = -8191.75 is cut to -8191. Opposite infinities add up to NaN, hence 0.
  const std::vector<ConversionCase> cases = {
      {"halves truncate toward zero; the pair's average counts", {0.5f, 0.5f, -2.0f, 0.0f},
       {16383, -32767}},
      {"negative truncates toward zero", {-0.25f, -0.25f}, {-8191}},
      {"average exactly 1", {1.0f, 1.0f}, {32767}},
      {"average exactly 1 from unequal pair", {0.5f, 1.5f}, {32767}},
      {"above 1 clamps", {3.0f, 5.0f}, {32767}},
      {"average exactly -1", {-1.0f, -1.0f}, {-32767}},
      {"below -1 clamps", {-3.0f, -1.0f}, {-32767}},
      {"silence", {0.0f, 0.0f}, {0}},
      {"pair with +infinity", {infinity, 0.0f}, {0}},
      {"pair with -infinity", {0.0f, -infinity}, {0}},
      {"opposite infinities", {infinity, -infinity}, {0}},
      {"pair with NaN", {nan, 0.25f}, {0}},
      {"odd last value dropped", {0.5f, 0.5f, -0.25f, -0.25f, 0.9f}, {16383, -8191}},
      {"single value", {0.7f}, {}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(converted(c.input), ElementsAreArray(c.output)) << c.name;
  }
}

TEST(SoundChunkerTest, WritesLowByteFirst) {
  Bytes out;
  SoundChunker::convert(std::vector<float>{-0.25f, -0.25f, 0.5f, 0.5f}, out);
  // -8191 = 0xE001, 16383 = 0x3FFF.
  EXPECT_THAT(out, ElementsAre(0x01, 0xE0, 0xFF, 0x3F));
}

TEST(SoundChunkerTest, IgnoresSamplesInOtherFormats) {
  std::vector<Bytes> chunks;
  SoundChunker chunker([&](Bytes chunk) { chunks.push_back(std::move(chunk)); });
  const std::vector<float> tenthOfASecond(4800, 0.5f);  // one chunk at 48 kHz

  // Each refused sample breaks one condition only, the rate or the channel count. Each holds 2400
  // pairs, a full chunk of 4800 bytes, so one taken by mistake would show up.
  chunker.append(sample(tenthOfASecond, 44100, 1));
  chunker.append(sample(tenthOfASecond, 48000, 2));
  chunker.append(sample(tenthOfASecond, 24000, 1));
  EXPECT_EQ(chunker.bufferedBytes(), 0u);
  EXPECT_TRUE(chunks.empty());

  // The same values in the accepted format give a chunk, so the format alone caused the refusals.
  chunker.append(sample(tenthOfASecond));
  EXPECT_EQ(chunks.size(), 1u);
}

TEST(SoundChunkerTest, HandsOnExactChunksAndKeepsTheRest) {
  std::vector<Bytes> chunks;
  SoundChunker chunker([&](Bytes chunk) { chunks.push_back(std::move(chunk)); });

  // 2399 output samples = 4798 bytes: one sample short of a chunk.
  chunker.append(sample(std::vector<float>(2 * 2399, 0.5f)));
  EXPECT_TRUE(chunks.empty());
  EXPECT_EQ(chunker.bufferedBytes(), 4798u);

  // One more output sample completes the chunk and leaves nothing.
  chunker.append(sample({-0.25f, -0.25f}));
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].size(), SoundChunker::chunkBytes);
  EXPECT_EQ(chunker.bufferedBytes(), 0u);
  const auto values = samplesOf(chunks[0]);
  // The first value comes from the earlier call, which shows that buffered bytes go out ahead of
  // newer ones.
  EXPECT_EQ(values.front(), 16383);
  EXPECT_EQ(values.back(), -8191);  // the sample that arrived later sits at the end

  // Two more output samples than a chunk: one chunk, two bytes stay.
  chunker.append(sample(std::vector<float>(2 * 2401, 0.25f)));
  EXPECT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunker.bufferedBytes(), 2u);
}

TEST(SoundChunkerTest, LongSampleYieldsSeveralChunksInOrder) {
  std::vector<Bytes> chunks;
  SoundChunker chunker([&](Bytes chunk) { chunks.push_back(std::move(chunk)); });

  // 3.5 chunks' worth; each chunk's samples carry the chunk's number.
  std::vector<float> input;
  for (int chunk = 0; chunk < 4; ++chunk) {
    // 2400 pairs make 4800 bytes, one whole chunk; the last 1200 make 2400 bytes, which must stay
    // buffered.
    const std::size_t pairs = chunk < 3 ? 2400 : 1200;
    // Both halves of a pair are equal, so averaging returns the value unchanged.
    input.insert(input.end(), 2 * pairs, 0.1f * static_cast<float>(chunk + 1));
  }
  chunker.append(sample(input));

  ASSERT_EQ(chunks.size(), 3u);
  for (int chunk = 0; chunk < 3; ++chunk) {
    const auto values = samplesOf(chunks[chunk]);
    // Repeats the converter's 32-bit float arithmetic so that truncation agrees: for the first
    // chunk, 0.1 × 32767 = 3276.7 becomes 3276.
    const auto expected = static_cast<std::int16_t>(0.1f * static_cast<float>(chunk + 1) * 32767.0f);
    // Checking both ends of a chunk catches a cut that is off by even one sample, since the
    // neighbouring chunk holds a different value.
    EXPECT_EQ(values.front(), expected) << chunk;
    EXPECT_EQ(values.back(), expected) << chunk;
  }
  EXPECT_EQ(chunker.bufferedBytes(), 2400u);
}

}  // namespace
}  // namespace tessline::capture
