#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/Bytes.h"

namespace tessline::pairing {

// What the relay bridge is given: the relay key and the enrolment value, each 32 upper-case
// hexadecimal characters once `validPair` has checked them.
struct RemotePair {
  std::string key;
  std::string beta;
  bool operator==(const RemotePair&) const = default;
};

// The long-lived remote-access credential as it is stored: the relay key (in the remote pairing
// code and the basis of the relay tokens), the enrolment value the relay knows this computer by,
// and the fingerprint of the paired viewer device once one has paired.
struct RemoteCredential {
  std::string key;
  std::string beta;
  std::optional<std::string> device;  // 64 lower-case hexadecimal characters
  bool operator==(const RemoteCredential&) const = default;

  // A JSON object {"key", "beta", "device"}; "device" is left out when absent.
  Bytes write() const;
  // The stored form back: a JSON object whose "key" and "beta" are texts and whose "device", when
  // present, is a text; none for anything else. The pair is not checked here (`validPair`).
  static std::optional<RemoteCredential> read(std::span<const std::uint8_t> bytes);

  std::optional<RemotePair> pair() const;
};

// The pair when `key` and `beta` are each exactly 32 characters 0-9 and A-F; none otherwise
// (lower-case digits included: a stored value is never normalised).
std::optional<RemotePair> validPair(std::string_view key, std::string_view beta);

// SHA-256 of the text's UTF-8 bytes as 64 lower-case hexadecimal digits.
std::string textFingerprint(std::string_view text);

}  // namespace tessline::pairing
