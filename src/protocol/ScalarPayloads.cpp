/*
 * Reads and writes the two payloads that are bare values, not JSON objects: a picture edge as
 * integer text and a 32-character device identifier. Each writer is held to its reader's limits,
 * by length or by calling the reader.
 */
#include "protocol/ScalarPayloads.h"

#include "protocol/PairingKey.h"

namespace tessline::protocol {
namespace {

constexpr std::size_t captureSizeLimit = 8;
constexpr std::size_t deviceIdentifierLength = 32;

}  // namespace

std::optional<std::int64_t> readCaptureSize(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > captureSizeLimit) return std::nullopt;
  std::size_t index = 0;
  const bool negative = bytes[0] == '-';
  // The sign uses one of the eight bytes, so the range is -9999999 to 99999999.
  if (negative) ++index;
  // A lone "-" has no digits.
  if (index == bytes.size()) return std::nullopt;
  // JSON allows a single 0 but no other leading zero.
  if (bytes[index] == '0' && index + 1 != bytes.size()) return std::nullopt;
  std::int64_t value = 0;  // at most 8 digits: no overflow
  for (; index < bytes.size(); ++index) {
    if (bytes[index] < '0' || bytes[index] > '9') return std::nullopt;
    value = value * 10 + (bytes[index] - '0');
  }
  return negative ? -value : value;
}

std::optional<Bytes> writeCaptureSize(std::int64_t edge) {
  const std::string text = std::to_string(edge);
  // 100000000 has nine characters and is refused.
  if (text.size() > captureSizeLimit) return std::nullopt;
  return toBytes(text);
}

std::optional<std::string> readDeviceIdentifier(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != deviceIdentifierLength) return std::nullopt;
  std::string text(bytes.begin(), bytes.end());
  // Normalising must change nothing: lower-case digits come back different, and a hyphen leaves
  // too few digits and gives none.
  if (normalizedPairingKey(text) != text) return std::nullopt;
  return text;
}

std::optional<Bytes> writeDeviceIdentifier(std::string_view identifier) {
  Bytes bytes = toBytes(identifier);
  if (!readDeviceIdentifier(bytes)) return std::nullopt;
  return bytes;
}

}  // namespace tessline::protocol
