/*
 * Fills a new buffer through RAND_bytes and aborts on failure, so no caller sees unfilled bytes.
 */
#include "protocol/SecureRandom.h"

#include <openssl/rand.h>

#include <climits>
#include <cstdlib>

namespace tessline::protocol {

Bytes secureRandomBytes(std::size_t count) {
  Bytes bytes(count);
  if (count == 0) return bytes;
  // RAND_bytes takes an int, so the range test has to come before the cast.
  if (count > INT_MAX || RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) std::abort();
  return bytes;
}

}  // namespace tessline::protocol
