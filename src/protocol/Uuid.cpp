/*
 * Builds UUIDs from 16 secure random bytes with six bits overwritten, and prints the bytes in
 * order as text.
 */
#include "protocol/Uuid.h"

#include <algorithm>

#include "protocol/SecureRandom.h"

namespace tessline::protocol {

Uuid Uuid::random() {
  const Bytes random = secureRandomBytes(16);
  Uuid uuid;
  std::copy(random.begin(), random.end(), uuid.bytes_.begin());
  // Keeps the low four random bits and sets the high four: 0xAB becomes 0x4B. These fixed bits
  // also rule out an all-zero result.
  uuid.bytes_[6] = static_cast<std::uint8_t>((uuid.bytes_[6] & 0x0F) | 0x40);  // version 4
  uuid.bytes_[8] = static_cast<std::uint8_t>((uuid.bytes_[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return uuid;
}

std::string Uuid::text() const {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (std::size_t index = 0; index < bytes_.size(); ++index) {
    // Groups of 4, 2, 2, 2 and 6 bytes give 32 digits and 4 hyphens, the 36 reserved.
    if (index == 4 || index == 6 || index == 8 || index == 10) text.push_back('-');
    text.push_back(digits[bytes_[index] >> 4]);
    text.push_back(digits[bytes_[index] & 0x0F]);
  }
  return text;
}

}  // namespace tessline::protocol
