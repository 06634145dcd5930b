#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "platform/Bytes.h"
#include "platform/CaptureService.h"

namespace tessline::capture {

// The sound path of a display session: the capture stream's 48 kHz mono float samples become
// the wire's sound chunks, 16-bit signed little-endian mono at 24 kHz, exactly 4800 bytes
// (100 ms) each, with no header. Less than a chunk stays buffered for the next sample; nothing
// else is ever queued here, so a viewer that stops pulling costs no memory.
//
// Thread: not thread-safe; one sound worker at a time (the stream calls its audio output
// serially). `onChunk` runs on that same thread, inside `append`; the owner moves each chunk to
// the main loop itself.
class SoundChunker {
 public:
  using ChunkHandler = std::function<void(Bytes chunk)>;

  static constexpr std::size_t chunkBytes = 4800;
  static constexpr int inputSampleRate = 48000;
  static constexpr int inputChannelCount = 1;

  explicit SoundChunker(ChunkHandler onChunk);

  // Only 48 kHz mono samples are taken; any other sample is let go without a word.
  static bool accepts(const platform::AudioSample& sample);
  // Converts an accepted sample, then hands on every complete chunk, oldest first.
  void append(const platform::AudioSample& sample);
  // Appends one 16-bit sample (low byte first) per complete pair of input samples: their
  // average, 0 when it is infinite or not a number, 32767 from 1 up, otherwise raised to at
  // least -1, scaled by 32767 and truncated toward zero. An odd last sample is dropped. The
  // arithmetic is 32-bit float, the samples' own precision.
  static void convert(std::span<const float> samples, Bytes& out);

  // Converted bytes not yet handed on (always fewer than `chunkBytes` between calls).
  std::size_t bufferedBytes() const { return audioBytes_.size(); }

 private:
  ChunkHandler onChunk_;
  Bytes audioBytes_;
};

}  // namespace tessline::capture
