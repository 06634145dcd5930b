/*
 * Makes and normalises pairing keys and derives a session's TLS settings from them. Typed text is
 * decoded one code point at a time, stripped of separators and upper-cased into the form that
 * fresh keys already have. The key derivation hashes the characters as given, so text from a
 * person has to be normalised before it gets there.
 */
#include "protocol/PairingKey.h"

#include <openssl/sha.h>

#include <chrono>
#include <cstdint>

#include "protocol/SecureRandom.h"
#include "protocol/Uuid.h"
#include "protocol/ViewerContract.h"

namespace tessline::protocol {
namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

// One code point from the UTF-8 text at `index`, advancing it; none when the bytes there are not
// well-formed UTF-8 (overlong forms, surrogates and values above U+10FFFF included).
std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t& index) {
  // `index` must be below the text's size on entry. The cast matters because char may be signed,
  // which would break the comparisons below.
  const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(text[at]); };
  const std::uint8_t first = byte(index);
  std::size_t length;
  char32_t value;
  if (first < 0x80) {
    ++index;
    return first;
  } else if (first >= 0xC2 && first <= 0xDF) {
    // Lead bytes start at C2 because C0 and C1 could only begin overlong forms of ASCII.
    length = 2, value = first & 0x1F;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3, value = first & 0x0F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4, value = first & 0x07;
  } else {
    return std::nullopt;
  }
  if (text.size() - index < length) return std::nullopt;
  for (std::size_t offset = 1; offset < length; ++offset) {
    const std::uint8_t next = byte(index + offset);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: C2 A0 gives 0x02, then 0x02 << 6 | 0x20 = 0xA0, the
    // no-break space.
    value = (value << 6) | (next & 0x3F);
  }
  // The lead byte alone does not rule these out: E0 80 80 decodes to 0, and F4 90 80 80 to
  // 0x110000.
  if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF)) ||
      (value >= 0xD800 && value <= 0xDFFF))
    return std::nullopt;
  index += length;
  return value;
}

bool isWhitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

std::string makePairingKey() {
  std::string key;
  key.reserve(32);
  for (std::uint8_t byte : secureRandomBytes(16)) {
    key.push_back(hexDigits[byte >> 4]);
    key.push_back(hexDigits[byte & 0x0F]);
  }
  return key;
}

// The first 8 characters of a UUID come before its first hyphen, so the suffix is digits only.
std::string makeServiceName() { return "Corvidale-" + Uuid::random().text().substr(0, 8); }

std::optional<std::string> normalizedPairingKey(std::string_view text) {
  std::string result;
  std::size_t index = 0;
  while (index < text.size()) {
    const std::optional<char32_t> c = nextCodePoint(text, index);
    if (!c) return std::nullopt;
    if (*c == U'-' || isWhitespace(*c)) continue;
    // Only ASCII letters change case; a full-width E stays as it is and fails the digit test.
    const char32_t upper = (*c >= U'a' && *c <= U'z') ? *c - U'a' + U'A' : *c;
    if (!((upper >= U'0' && upper <= U'9') || (upper >= U'A' && upper <= U'F'))) return std::nullopt;
    // Refuses at the 33rd digit. Separators after the 32nd were skipped above and do no harm.
    if (result.size() == 32) return std::nullopt;
    result.push_back(static_cast<char>(upper));
  }
  if (result.size() != 32) return std::nullopt;
  return result;
}

Bytes preSharedKey(std::string_view key) {
  Bytes digest(SHA256_DIGEST_LENGTH);
  // Hashes the 32 characters, not the 16 bytes they spell, so upper and lower case give different
  // keys.
  SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest.data());
  return digest;
}

platform::TransportParameters makeTransportParameters(std::string_view key, bool keepAlive) {
  platform::TransportParameters parameters;
  // Equal bounds pin the version, which the suite below needs: TLS 1.3 uses a separate set of
  // suites.
  parameters.minimumVersion = platform::TlsVersion::tls12;
  parameters.maximumVersion = platform::TlsVersion::tls12;
  parameters.cipherSuites = {0x00A8};  // TLS_PSK_WITH_AES_128_GCM_SHA256
  parameters.preSharedKey = preSharedKey(key);
  parameters.preSharedKeyIdentity = std::string(preSharedKeyIdentity);
  parameters.noDelay = true;
  // With these values a silent peer is given up after about 10 + 3 * 3 = 19 seconds.
  if (keepAlive)
    parameters.keepAlive = platform::KeepAlive{std::chrono::seconds(10), std::chrono::seconds(3), 3};
  parameters.prohibitCellular = !keepAlive;
  return parameters;
}

}  // namespace tessline::protocol
