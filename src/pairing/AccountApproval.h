#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Bytes.h"
#include "protocol/DeviceProof.h"

namespace tessline::pairing {

// The challenge the host sends and the viewer signs, prefixed with the proof label.
inline constexpr std::size_t challengeLength = 32;
// A trusted device's name is kept to this many user-perceived characters.
inline constexpr std::size_t approvalNameLength = 48;

// The 61 bytes a device signs: the proof label of the viewer contract, then the challenge.
Bytes proofMessage(const Bytes& challenge);

// Yes only when the challenge is 32 bytes, `publicKey` is the 65-byte uncompressed form of a
// P-256 point, and `signature` is a DER ECDSA P-256 SHA-256 signature under it over
// `proofMessage(challenge)`. The proof's own `nonce` is not consulted.
bool verifyProof(const Bytes& challenge, const protocol::DeviceProof& proof);

// The trusted-device key of a public key: its standard Base64 text with padding.
std::string deviceIdentifier(const Bytes& publicKey);

// The name an approval request shows and a trusted device is kept under: the first 48
// user-perceived characters of `name` (never a split character, never split UTF-8), or
// "Apple device" without one.
std::string approvalNameFor(const std::optional<std::string>& name);

}  // namespace tessline::pairing
