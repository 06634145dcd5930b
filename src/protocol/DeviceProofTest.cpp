/*
 * Checks the Base64 form of the proof's byte fields, the round trip of a full answer and the
 * refusal of malformed values. The byte values are mere filler: no signature is verified here.
 */
#include "protocol/DeviceProof.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace tessline::protocol {
namespace {

// Thirty-two bytes make ten groups of three with two left over: 40 characters, then four more
// including one padding sign, 44 in all.
TEST(DeviceProof, NonceOnlyChallengeIsOneKeyOf44Base64Characters) {
  DeviceProof challenge;
  challenge.nonce = Bytes(32, 0xA5);
  const std::optional<Bytes> written = challenge.write();
  ASSERT_TRUE(written);
  const auto object = nlohmann::json::parse(*written);
  ASSERT_EQ(object.size(), 1u);
  ASSERT_TRUE(object.contains("nonce"));
  EXPECT_EQ(object["nonce"].get<std::string>().size(), 44u);
  EXPECT_EQ(DeviceProof::read(*written), challenge);
}

TEST(DeviceProof, AnswerRoundTrips) {
  DeviceProof answer;
  answer.nonce = Bytes(32, 0x01);
  answer.publicKey = Bytes(65, 0x04);
  answer.signature = Bytes{0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01};
  answer.name = "Ana’s iPhone";
  EXPECT_EQ(DeviceProof::read(*answer.write()), answer);
  EXPECT_EQ(DeviceProof::read(toBytes("{}")), DeviceProof{});
}

TEST(DeviceProof, BytesThatAreNotStrictBase64MakeItUnreadable) {
  // In the raw string, \n is a JSON escape, so the decoder meets a real line break. "AAA" is not a
  // multiple of four characters, and "AA-_" uses the URL-safe alphabet.
  for (const char* text : {R"({"nonce":"not base64!"})", R"({"publicKey":"AAAA\nAAAA"})",
                           R"({"signature":"AAA"})", R"({"signature":"AA-_"})", R"({"nonce":[1,2]})",
                           R"({"name":false})", R"({"nonce":null})"})
    EXPECT_FALSE(DeviceProof::read(toBytes(text))) << text;
}

}  // namespace
}  // namespace tessline::protocol
