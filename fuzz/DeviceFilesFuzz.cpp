// Arbitrary bytes as the files the viewer keeps for remote access: the device key (PKCS #8 PEM)
// and the device identifier (the identifier and a line feed). A file may have been edited or
// replaced by anyone with access to the account, so neither reader may crash, hang or ask for
// anything; a key that reads must write back to PEM that reads as the same key and must sign
// what its public half verifies; an identifier that reads is 32 upper-case hexadecimal characters.

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pairing/DeviceKey.h"
#include "pairing/PairingCode.h"

using namespace tessline;
using namespace tessline::pairing;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool isUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const std::optional<DeviceKey> key = DeviceKey::fromPem(text)) {
    const Bytes publicKey = key->publicKey();
    check(publicKey.size() == 65 && publicKey[0] == 0x04);
    const std::string pem = key->pem();
    const std::optional<DeviceKey> again = DeviceKey::fromPem(pem);
    check(again && again->publicKey() == publicKey && again->pem() == pem);
    const Bytes message(data, data + std::min<std::size_t>(size, 64));
    const std::optional<Bytes> signature = key->sign(message);
    check(signature && verifyP256Signature(publicKey, *signature, message));
  }

  // The identifier file: what loadOrMakeDeviceIdentifier accepts once its line feed is put aside.
  std::string_view identifier = text;
  if (identifier.ends_with('\n')) identifier.remove_suffix(1);
  if (isWellFormedKey(identifier)) {
    check(identifier.size() == 32);
    for (char c : identifier) check(isUpperHex(c));
  }
  return 0;
}
