#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/Bytes.h"

namespace tessline::protocol {

// The `proof` payload, both directions: the host's challenge carries `nonce` alone; the viewer's
// answer carries all four. Every key is optional; the bytes travel as Base64.
// Read and written under the rules every record shares (protocol/JsonFields.h): required keys,
// exact JSON types (integers only where the field is an integer: 1.0 is refused), unknown keys
// ignored, absent optional fields never written as null.
struct DeviceProof {
  std::optional<Bytes> nonce;
  std::optional<Bytes> publicKey;
  std::optional<Bytes> signature;
  std::optional<std::string> name;  // the viewer device's name

  bool operator==(const DeviceProof&) const = default;

  std::optional<Bytes> write() const;
  static std::optional<DeviceProof> read(std::span<const std::uint8_t> bytes);
};

}  // namespace tessline::protocol
