/*
 * Wraps OpenSSL's EVP interface to make, load, export and sign with P-256 key pairs, and to check
 * signatures against a bare public key. A pair enters through `generate` or `fromPem`, is held in
 * `Key`, and is then only read by `pem`, `publicKey` and `sign`. `verifyP256Signature` needs no
 * `DeviceKey`: it turns the received octets into a temporary public key for the one check. Library
 * failures come back as an empty result or false.
 */
#include "pairing/DeviceKey.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/param_build.h>

namespace tessline::pairing {

namespace {

// One tag byte, then X and Y of 32 bytes each: 1 + 32 + 32 = 65.
constexpr std::size_t kUncompressedLength = 65;
constexpr std::uint8_t kUncompressedTag = 0x04;

// This and the deleters below let `unique_ptr` own the library's C objects, so each early return
// releases what was made before it.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct BuildFree {
  void operator()(OSSL_PARAM_BLD* build) const { OSSL_PARAM_BLD_free(build); }
};
struct ParamsFree {
  void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};
using KeyPointer = std::unique_ptr<EVP_PKEY, KeyFree>;

// The key type alone is not enough, since an EC key may be on another curve, so the group name is
// compared too.
bool isP256(EVP_PKEY* key) {
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return false;
  char group[64] = {};
  std::size_t length = 0;
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) != 1)
    return false;
  return std::string_view(group, length) == "prime256v1";
}

// Whether the public half a key file holds belongs to its private half: a file may carry any
// point beside the scalar, and signatures made with a mismatched pair never verify.
bool isPair(EVP_PKEY* key) {
  std::unique_ptr<EVP_PKEY_CTX, ContextFree> check(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  return check && EVP_PKEY_pairwise_check(check.get()) == 1;
}

// An encrypted key is refused, never asked for: without a callback the library prompts for a
// pass phrase on the terminal and waits.
int refusePassPhrase(char*, int, int, void*) { return -1; }

// Builds a public-only key from an encoded point, or returns null when a step fails or the point
// is refused.
KeyPointer publicKeyFrom(std::span<const std::uint8_t> octets) {
  std::unique_ptr<OSSL_PARAM_BLD, BuildFree> build(OSSL_PARAM_BLD_new());
  if (!build) return nullptr;
  // The builder keeps references to pushed strings and octets until `OSSL_PARAM_BLD_to_param`
  // copies them, so `octets` must stay valid until then.
  if (OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, octets.data(), octets.size()) != 1)
    return nullptr;
  std::unique_ptr<OSSL_PARAM, ParamsFree> params(OSSL_PARAM_BLD_to_param(build.get()));
  std::unique_ptr<EVP_PKEY_CTX, ContextFree> context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1) return nullptr;
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) return nullptr;
  // Ownership is taken before the curve check, so a refused point's key is freed on return.
  KeyPointer owned(key);
  // The point must lie on the curve.
  std::unique_ptr<EVP_PKEY_CTX, ContextFree> check(EVP_PKEY_CTX_new_from_pkey(nullptr, owned.get(), nullptr));
  if (!check || EVP_PKEY_public_check(check.get()) != 1) return nullptr;
  return owned;
}

}  // namespace

struct DeviceKey::Key {
  KeyPointer key;
};

// The special members are defined here because destroying the `unique_ptr` needs the complete
// `Key`. A moved-from object holds null, so `pem`, `publicKey` and `sign` must not be called on
// it.
DeviceKey::DeviceKey(std::unique_ptr<Key> key) : key_(std::move(key)) {}
DeviceKey::DeviceKey(DeviceKey&&) noexcept = default;
DeviceKey& DeviceKey::operator=(DeviceKey&&) noexcept = default;
DeviceKey::~DeviceKey() = default;

std::optional<DeviceKey> DeviceKey::generate() {
  KeyPointer key(EVP_EC_gen("P-256"));
  if (!key) return std::nullopt;
  return DeviceKey(std::make_unique<Key>(Key{std::move(key)}));
}

std::optional<DeviceKey> DeviceKey::fromPem(std::string_view pem) {
  // The BIO reads the caller's characters in place with an explicit length, so `pem` needs no
  // terminating zero.
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return std::nullopt;
  KeyPointer key(PEM_read_bio_PrivateKey(bio.get(), nullptr, refusePassPhrase, nullptr));
  // The curve is tested first, so the pairwise check runs only on P-256 keys.
  if (!key || !isP256(key.get()) || !isPair(key.get())) return std::nullopt;
  return DeviceKey(std::make_unique<Key>(Key{std::move(key)}));
}

std::string DeviceKey::pem() const {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PKCS8PrivateKey(bio.get(), key_->key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return {};
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  // `data` points into memory the BIO owns, so the text is copied out before the BIO is freed.
  return std::string(data, static_cast<std::size_t>(length));
}

Bytes DeviceKey::publicKey() const {
  Bytes octets(kUncompressedLength);
  std::size_t length = 0;
  if (EVP_PKEY_get_octet_string_param(key_->key.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, octets.data(),
                                      octets.size(), &length) != 1)
    return {};
  octets.resize(length);
  return octets;
}

std::optional<Bytes> DeviceKey::sign(std::span<const std::uint8_t> message) const {
  std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_->key.get()) != 1)
    return std::nullopt;
  std::size_t length = 0;
  // With no output buffer this call only reports the largest possible size; the second call signs
  // and sets `length` to the bytes written.
  if (EVP_DigestSign(context.get(), nullptr, &length, message.data(), message.size()) != 1) return std::nullopt;
  Bytes signature(length);
  if (EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()) != 1)
    return std::nullopt;
  // DER integers vary in length, so the signature can be shorter than the buffer: with 72 bytes
  // reserved and 70 written, the two unused bytes are cut off.
  signature.resize(length);
  return signature;
}

// The length is tested before the first byte is read, so an empty key is refused without an access
// out of range. A wrong signature and a library error both give false.
bool verifyP256Signature(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> signature,
                         std::span<const std::uint8_t> message) {
  // OpenSSL reads the hybrid forms (0x06, 0x07) as well; the proof allows the plain form alone.
  if (publicKey.size() != kUncompressedLength || publicKey[0] != kUncompressedTag) return false;
  if (signature.empty()) return false;
  const KeyPointer key = publicKeyFrom(publicKey);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) return false;
  // Also refuses a signature that is not strict DER: OpenSSL compares its re-encoding.
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

}  // namespace tessline::pairing
