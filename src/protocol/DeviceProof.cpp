/*
 * Converts the proof exchanged between host and viewer to JSON bytes and back. The same code
 * serves challenge and answer, since absent fields are simply left out; which fields a given step
 * needs is not checked here.
 */
#include "protocol/DeviceProof.h"

#include "protocol/JsonFields.h"

namespace tessline::protocol {

std::optional<Bytes> DeviceProof::write() const {
  json::OrderedJson object = json::OrderedJson::object();
  // The byte fields go through their own writer to become Base64 text, while the name is written
  // as an ordinary string.
  json::writeOptionalBytes(object, "nonce", nonce);
  json::writeOptionalBytes(object, "publicKey", publicKey);
  json::writeOptionalBytes(object, "signature", signature);
  json::writeOptional(object, "name", name);
  return json::dump(object);
}

std::optional<DeviceProof> DeviceProof::read(std::span<const std::uint8_t> bytes) {
  const std::optional<json::Json> object = json::parseObject(bytes);
  if (!object) return std::nullopt;
  DeviceProof proof;
  if (!json::readOptional(*object, "nonce", proof.nonce) ||
      !json::readOptional(*object, "publicKey", proof.publicKey) ||
      !json::readOptional(*object, "signature", proof.signature) ||
      !json::readOptional(*object, "name", proof.name))
    return std::nullopt;
  return proof;
}

}  // namespace tessline::protocol
