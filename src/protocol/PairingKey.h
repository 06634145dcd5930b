#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Bytes.h"
#include "platform/Network.h"

namespace tessline::protocol {

// A fresh pairing key: 16 secure random bytes as 32 upper-case hexadecimal digits, no separators.
std::string makePairingKey();

// A fresh service name: "Corvidale-" and the first 8 characters of a random upper-case UUID.
std::string makeServiceName();

// The text upper-cased, with every whitespace character (Unicode White_Space) and every "-"
// removed, if that leaves exactly 32 characters of 0-9 and A-F; otherwise none (also for text that
// is not UTF-8). Accepts only well-formed keys and device identifiers.
std::optional<std::string> normalizedPairingKey(std::string_view text);

// The TLS pre-shared key of a pairing key: SHA-256 of its characters as UTF-8 bytes (32 bytes).
// No salt, no iterations; the viewer derives the same key from the same text.
Bytes preSharedKey(std::string_view key);

// The listener parameters of one sharing session: TLS 1.2 only, the one PSK suite 0x00A8, the
// key's pre-shared key under the viewer's identity, no-delay; with `keepAlive` (the Tailscale
// route) TCP keep-alive 10 s / 3 s / 3 probes and cellular allowed, otherwise no keep-alive and
// cellular prohibited. The caller adds the route's required local address.
platform::TransportParameters makeTransportParameters(std::string_view key, bool keepAlive);

}  // namespace tessline::protocol
