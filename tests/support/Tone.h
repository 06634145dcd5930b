#pragma once

// A test tone and the measures that find it again in captured sound: a sine written as a mono
// 16-bit WAV file for paplay, and the loudness and zero crossings of signed 16-bit
// little-endian samples. Header-only; the sound tests share it.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace tessline::testing {

inline void writeTone(const std::filesystem::path& path, double frequency, double seconds, int rate = 48000) {
  const auto frames = static_cast<std::uint32_t>(seconds * rate);
  std::ofstream out(path, std::ios::binary);
  const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + frames * 2);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(static_cast<std::uint32_t>(rate));
  u32(static_cast<std::uint32_t>(rate) * 2);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(frames * 2);
  for (std::uint32_t i = 0; i < frames; ++i) {
    u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(
        std::lround(0.5 * 32767 * std::sin(2 * M_PI * frequency * i / rate)))));
  }
}

// Signed 16-bit little-endian samples from `bytes[begin, end)`.
template <class ByteContainer>
std::vector<std::int16_t> samplesOf(const ByteContainer& bytes, std::size_t begin = 0,
                                    std::size_t end = static_cast<std::size_t>(-1)) {
  std::vector<std::int16_t> values;
  end = std::min(end, static_cast<std::size_t>(bytes.size()));
  for (std::size_t i = begin; i + 1 < end; i += 2) {
    values.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                               (static_cast<std::uint8_t>(bytes[i + 1]) << 8)));
  }
  return values;
}

inline double rms(const std::vector<std::int16_t>& values) {
  double sum = 0;
  for (auto v : values) sum += double(v) * v;
  return values.empty() ? 0 : std::sqrt(sum / values.size());
}

inline int zeroCrossings(const std::vector<std::int16_t>& values) {
  int crossings = 0;
  for (std::size_t i = 1; i < values.size(); ++i) crossings += (values[i - 1] < 0) != (values[i] < 0);
  return crossings;
}

}  // namespace tessline::testing
