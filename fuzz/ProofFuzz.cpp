// Arbitrary bytes as a viewer's `proof` payload, through everything the host does with one: the
// record reader, the verification against a fixed challenge, the device identifier and the cut of
// the approval name; and as an account invitation. Nothing may crash, throw or hang; no random
// proof verifies; the kept name is a prefix of the given one, whole characters, at most 48 of them.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "control/Graphemes.h"
#include "pairing/AccountApproval.h"
#include "pairing/AccountInvite.h"
#include "protocol/Base64.h"
#include "protocol/DeviceProof.h"

using namespace tessline;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (const auto proof = protocol::DeviceProof::read(bytes)) {
    const Bytes challenge(pairing::challengeLength, 0xA5);
    // A signature by chance would be a forgery: none may verify.
    check(!pairing::verifyProof(challenge, *proof));
    if (proof->publicKey) check(protocol::decodeBase64(pairing::deviceIdentifier(*proof->publicKey)) == proof->publicKey);
    const std::string name = pairing::approvalNameFor(proof->name);
    if (proof->name) {
      check(proof->name->starts_with(name));
      check(control::graphemeClusters(name).size() <= pairing::approvalNameLength);
    }
  }
  if (const auto invite = pairing::AccountInvite::read(bytes)) {
    const auto written = invite->write();
    check(written.has_value());
    check(pairing::AccountInvite::read(*written).has_value());
  }
  return 0;
}
