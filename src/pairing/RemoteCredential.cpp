/*
 * Turns the remote-access credential into JSON bytes and back, and hashes text to hexadecimal.
 * Reading checks only the shape of the JSON, so a credential that was read may still yield no
 * pair; the characters are checked when `pair` or `validPair` is called.
 */
#include "pairing/RemoteCredential.h"

#include <openssl/sha.h>

#include "protocol/JsonFields.h"
#include "protocol/PairingKey.h"

namespace tessline::pairing {
namespace json = protocol::json;

namespace {

// Compares the value with its own normalised form, so text that normalising would change is
// refused, not repaired.
bool wellFormed(std::string_view value) {
  const std::optional<std::string> normalized = protocol::normalizedPairingKey(value);
  return normalized && *normalized == value;
}

}  // namespace

Bytes RemoteCredential::write() const {
  json::OrderedJson object = json::OrderedJson::object();
  object["key"] = key;
  object["beta"] = beta;
  json::writeOptional(object, "device", device);
  return json::dump(object);
}

std::optional<RemoteCredential> RemoteCredential::read(std::span<const std::uint8_t> bytes) {
  const std::optional<json::Json> object = json::parseObject(bytes);
  if (!object) return std::nullopt;
  RemoteCredential credential;
  // The first failing field ends the chain, and the partly filled credential is dropped with it.
  if (!json::readRequired(*object, "key", credential.key) || !json::readRequired(*object, "beta", credential.beta) ||
      !json::readOptional(*object, "device", credential.device))
    return std::nullopt;
  return credential;
}

std::optional<RemotePair> RemoteCredential::pair() const { return validPair(key, beta); }

std::optional<RemotePair> validPair(std::string_view key, std::string_view beta) {
  if (!wellFormed(key) || !wellFormed(beta)) return std::nullopt;
  return RemotePair{std::string(key), std::string(beta)};
}

std::string textFingerprint(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * SHA256_DIGEST_LENGTH);
  for (unsigned char byte : digest) {
    // High half first, so the digits read in byte order: 0xA3 gives 10 and 3, written "a3".
    hex.push_back(digits[byte >> 4]);
    hex.push_back(digits[byte & 0x0F]);
  }
  return hex;
}

}  // namespace tessline::pairing
