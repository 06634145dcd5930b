#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/Bytes.h"

namespace tessline::pairing {

// An ECDSA P-256 key pair with SHA-256 signatures: what a viewer device proves itself with.
// Any thread; one object is not shared between threads.
class DeviceKey {
 public:
  // A fresh key from the system's secure random source; none only if the library fails.
  static std::optional<DeviceKey> generate();
  // A key from its PKCS #8 PEM text; none unless it is an unencrypted P-256 private key whose
  // public half matches it.
  static std::optional<DeviceKey> fromPem(std::string_view pem);

  DeviceKey(DeviceKey&&) noexcept;
  DeviceKey& operator=(DeviceKey&&) noexcept;
  ~DeviceKey();

  // The private key as PKCS #8 PEM text (unencrypted: keep it where only its owner reads).
  std::string pem() const;
  // The public key in X9.63 uncompressed form: 0x04, X, Y (65 bytes).
  Bytes publicKey() const;
  // A DER-encoded signature of SHA-256(`message`); none only if the library fails.
  std::optional<Bytes> sign(std::span<const std::uint8_t> message) const;

 private:
  struct Key;
  explicit DeviceKey(std::unique_ptr<Key> key);
  std::unique_ptr<Key> key_;
};

// Whether `signature` (DER) is a valid ECDSA P-256 signature with SHA-256 over `message` under
// `publicKey`, which must be exactly the 65-byte uncompressed form (0x04, X, Y) of a point on the
// curve: the compressed (0x02/0x03) and hybrid (0x06/0x07) forms are refused, though the library
// would read them.
bool verifyP256Signature(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> signature,
                         std::span<const std::uint8_t> message);

}  // namespace tessline::pairing
