/*
 * Checks the device proof from both ends, with freshly generated keys that sign as a viewer would
 * and verifyProof judging the result. One valid proof is the base that a table of single changes
 * spoils, which shows that each change alone is enough for refusal. The remaining tests cover the
 * identifier and name a device is kept under, and the PEM round trip of the key itself.
 */
#include "pairing/AccountApproval.h"

#include <gtest/gtest.h>

#include <string>

#include "pairing/DeviceKey.h"
#include "protocol/Base64.h"

namespace tessline::pairing {
namespace {

// The fill byte tells challenges apart, so a test can sign one and verify against another.
Bytes challengeOf(std::uint8_t fill) { return Bytes(challengeLength, fill); }

// A device's proof, signed as a viewer signs it.
protocol::DeviceProof proofFor(const DeviceKey& key, const Bytes& challenge, std::optional<std::string> name = "iPhone") {
  protocol::DeviceProof proof;
  proof.publicKey = key.publicKey();
  proof.signature = key.sign(proofMessage(challenge));
  proof.name = std::move(name);
  return proof;
}

// The label takes 29 bytes and the challenge 32, hence 61. A changed label would break agreement
// with viewers that sign the old one, so its exact text is pinned here.
TEST(AccountApproval, TheSignedMessageIsTheLabelThenTheChallenge) {
  const Bytes message = proofMessage(challengeOf(7));
  ASSERT_EQ(message.size(), 61u);
  EXPECT_EQ(std::string(message.begin(), message.begin() + 29), "tessline-device-proof-sig-v1:");
  EXPECT_EQ(Bytes(message.begin() + 29, message.end()), challengeOf(7));
}

TEST(AccountApproval, AProofVerifiesOnlyWithTheUncompressedKeyAndASignatureOverLabelAndChallenge) {
  const std::optional<DeviceKey> device = DeviceKey::generate();
  const std::optional<DeviceKey> other = DeviceKey::generate();
  ASSERT_TRUE(device && other);
  const Bytes challenge = challengeOf(0x5A);
  const protocol::DeviceProof good = proofFor(*device, challenge);
  // The changed keys below are cut from this layout: the tag 0x04, 32 bytes of X, then 32 bytes of
  // Y.
  ASSERT_EQ(good.publicKey->size(), 65u);
  ASSERT_EQ((*good.publicKey)[0], 0x04);
  EXPECT_TRUE(verifyProof(challenge, good));

  const Bytes& full = *good.publicKey;
  const Bytes raw(full.begin() + 1, full.end());  // X and Y without the tag
  Bytes compressed(full.begin(), full.begin() + 33);
  // A compressed key holds X and the parity of Y in its tag: an even last byte of Y gives 0x02, an
  // odd one 0x03. It names the same point, so the refusal is about the form alone.
  compressed[0] = static_cast<std::uint8_t>(0x02 | (full.back() & 1));
  Bytes hybrid = full;
  // The hybrid form keeps all 65 bytes and changes just the tag, to 0x06 or 0x07, so a check of
  // the length would not catch it.
  hybrid[0] = static_cast<std::uint8_t>(0x06 | (full.back() & 1));
  Bytes offCurve = full;
  // Tag and length stay valid here. For a given X at most two values of Y lie on the curve, and
  // changing the lowest bit of one practically never gives the other, so the point itself must be
  // checked.
  offCurve[64] ^= 0x01;

  struct Case {
    const char* name;
    std::function<void(protocol::DeviceProof&, Bytes&)> change;
  };
  // Each change gets the proof and the challenge it will be verified against, and alters one of
  // them. The signature cases use real signatures by real keys, so they fail for what was signed
  // or who signed it, not for being malformed.
  const Case cases[] = {
      {"no public key", [](auto& proof, auto&) { proof.publicKey.reset(); }},
      {"no signature", [](auto& proof, auto&) { proof.signature.reset(); }},
      {"a 64-byte raw key", [&](auto& proof, auto&) { proof.publicKey = raw; }},
      {"a 33-byte compressed key", [&](auto& proof, auto&) { proof.publicKey = compressed; }},
      {"a 65-byte hybrid key", [&](auto& proof, auto&) { proof.publicKey = hybrid; }},
      {"a point off the curve", [&](auto& proof, auto&) { proof.publicKey = offCurve; }},
      {"the challenge signed without the label",
       [&](auto& proof, auto& c) { proof.signature = device->sign(c); }},
      {"another key's signature", [&](auto& proof, auto& c) { proof.signature = other->sign(proofMessage(c)); }},
      {"another challenge's signature",
       [&](auto& proof, auto&) { proof.signature = device->sign(proofMessage(challengeOf(1))); }},
      {"a signature that is not DER", [](auto& proof, auto&) { proof.signature = Bytes(70, 0x30); }},
      {"an empty signature", [](auto& proof, auto&) { proof.signature = Bytes(); }},
      {"a signature with a byte after it", [](auto& proof, auto&) { proof.signature->push_back(0); }},
      {"a challenge of 31 bytes", [](auto&, auto& c) { c.pop_back(); }},
      {"a challenge of 33 bytes", [](auto&, auto& c) { c.push_back(0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh copies for each case keep one change from spoiling the next.
    protocol::DeviceProof proof = good;
    Bytes kept = challenge;
    c.change(proof, kept);
    EXPECT_FALSE(verifyProof(kept, proof));
  }
}

TEST(AccountApproval, TheProofsOwnNonceIsNotConsulted) {
  const std::optional<DeviceKey> device = DeviceKey::generate();
  ASSERT_TRUE(device);
  protocol::DeviceProof proof = proofFor(*device, challengeOf(3));
  // The proof is signed over the challenge filled with 3 and carries a nonce filled with 9. It
  // still verifies, because the challenge comes from the caller and not from the proof.
  proof.nonce = challengeOf(9);
  EXPECT_TRUE(verifyProof(challengeOf(3), proof));
}

TEST(AccountApproval, TheDeviceIdentifierIsThePublicKeyInBase64) {
  const std::optional<DeviceKey> device = DeviceKey::generate();
  ASSERT_TRUE(device);
  const std::string id = deviceIdentifier(device->publicKey());
  // Base64 turns each started group of three bytes into four characters: 65 bytes make 22 groups,
  // so 88 characters with padding.
  EXPECT_EQ(id.size(), 88u);
  EXPECT_EQ(protocol::decodeBase64(id), device->publicKey());
}

TEST(AccountApproval, TheNameIsCutToFortyEightWholeCharacters) {
  struct Case {
    const char* name;
    std::optional<std::string> given;
    std::string kept;
  };
  std::string sixtyLetters, fortyEightLetters, sixtyAccented, fortyEightAccented, flags, fortyEightFlags;
  for (int i = 0; i < 60; ++i) {
    sixtyLetters += static_cast<char>('a' + i % 26);
    sixtyAccented += "\u00E9";   // two bytes each
    flags += "\U0001F1EB\U0001F1F7";  // one flag: two code points, eight bytes
    // The expected texts stop after 48 rounds while the given ones go on to 60. For the flags that
    // means 384 of 480 bytes, so a cut by bytes or code points would give a different result.
    if (i < 48) {
      fortyEightLetters += static_cast<char>('a' + i % 26);
      fortyEightAccented += "\u00E9";
      fortyEightFlags += "\U0001F1EB\U0001F1F7";
    }
  }
  const Case cases[] = {
      {"sixty letters", sixtyLetters, fortyEightLetters},
      {"sixty two-byte letters", sixtyAccented, fortyEightAccented},
      {"sixty flags", flags, fortyEightFlags},
      {"a short name", "Anna\u2019s iPhone", "Anna\u2019s iPhone"},
      {"an empty name", "", ""},
      {"no name", std::nullopt, "Apple device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(approvalNameFor(c.given), c.kept);
  }
}

TEST(DeviceKey, ReadsBackItsOwnPemAndNoOtherKind) {
  const std::optional<DeviceKey> device = DeviceKey::generate();
  ASSERT_TRUE(device);
  const std::optional<DeviceKey> again = DeviceKey::fromPem(device->pem());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->publicKey(), device->publicKey());
  EXPECT_FALSE(DeviceKey::fromPem("not a key"));
  EXPECT_FALSE(DeviceKey::fromPem(""));
}

}  // namespace
}  // namespace tessline::pairing
