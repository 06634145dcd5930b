/*
 * Turns captured float sound into fixed-size chunks of 16-bit samples. `append` refuses other
 * formats, has `convert` add the new bytes behind those left from earlier calls, then cuts full
 * chunks off the front and keeps the remainder.
 */
#include "capture/SoundChunker.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tessline::capture {

SoundChunker::SoundChunker(ChunkHandler onChunk) : onChunk_(std::move(onChunk)) {}

bool SoundChunker::accepts(const platform::AudioSample& sample) {
  return sample.sampleRate == inputSampleRate && sample.channelCount == inputChannelCount;
}

void SoundChunker::append(const platform::AudioSample& sample) {
  if (!accepts(sample)) return;
  convert(sample.samples, audioBytes_);
  // Counts the bytes handed on, so the buffer is shifted once at the end and not after each chunk.
  std::size_t taken = 0;
  while (audioBytes_.size() - taken >= chunkBytes) {
    const auto begin = audioBytes_.begin() + static_cast<std::ptrdiff_t>(taken);
    Bytes chunk(begin, begin + static_cast<std::ptrdiff_t>(chunkBytes));
    taken += chunkBytes;
    if (onChunk_) onChunk_(std::move(chunk));
  }
  audioBytes_.erase(audioBytes_.begin(), audioBytes_.begin() + static_cast<std::ptrdiff_t>(taken));
}

void SoundChunker::convert(std::span<const float> samples, Bytes& out) {
  const std::size_t pairs = samples.size() / 2;
  out.reserve(out.size() + pairs * 2);
  for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
    const float average = (samples[i] + samples[i + 1]) * 0.5f;
    std::int16_t value;
    // Has to come first: NaN fails the comparison with 1 and would reach the integer conversion,
    // which is undefined for it.
    if (!std::isfinite(average)) {
      value = 0;
    } else if (average >= 1.0f) {
      value = 32767;
    } else {
      value = static_cast<std::int16_t>(std::max(average, -1.0f) * 32767.0f);
    }
    const auto bits = static_cast<std::uint16_t>(value);
    out.push_back(static_cast<std::uint8_t>(bits & 0xFF));
    out.push_back(static_cast<std::uint8_t>(bits >> 8));
  }
}

}  // namespace tessline::capture
