/*
 * Forms the message a device signs, checks its signature over it, and derives the identifier and
 * name a trusted device is kept under. Verification rebuilds the message with proofMessage, so
 * signer and verifier must agree on its bytes.
 */
#include "pairing/AccountApproval.h"

#include "control/Graphemes.h"
#include "pairing/DeviceKey.h"
#include "protocol/Base64.h"
#include "protocol/ViewerContract.h"
#include "texts/Texts.h"

namespace tessline::pairing {

Bytes proofMessage(const Bytes& challenge) {
  Bytes message(protocol::proofSignatureLabel.begin(), protocol::proofSignatureLabel.end());
  message.insert(message.end(), challenge.begin(), challenge.end());
  return message;
}

bool verifyProof(const Bytes& challenge, const protocol::DeviceProof& proof) {
  if (challenge.size() != challengeLength) return false;
  if (!proof.publicKey || !proof.signature) return false;
  return verifyP256Signature(*proof.publicKey, *proof.signature, proofMessage(challenge));
}

std::string deviceIdentifier(const Bytes& publicKey) { return protocol::encodeBase64(publicKey); }

std::string approvalNameFor(const std::optional<std::string>& name) {
  if (!name) return std::string(texts::unnamedDevice);
  std::string cut;
  // The limit counts whole grapheme clusters, not bytes. An empty name stays empty; just an absent
  // one gets the fallback.
  for (const std::string& character : control::graphemeClusters(*name, approvalNameLength)) cut += character;
  return cut;
}

}  // namespace tessline::pairing
