#pragma once

#include <cstddef>

#include "platform/Bytes.h"

namespace tessline::protocol {

// `count` bytes from the system's cryptographically secure random source (OpenSSL's DRBG).
// Keys and challenges are made from these; if the source ever fails the process stops rather
// than hand out a predictable key.
Bytes secureRandomBytes(std::size_t count);

}  // namespace tessline::protocol
