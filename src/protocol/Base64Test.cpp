/*
 * Tests the codec from three sides: known pairs in both directions, round trips over short
 * lengths, and texts that the decoder must refuse.
 */
#include "protocol/Base64.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tessline::protocol {
namespace {

TEST(Base64, EncodesTheStandardVectorsWithPadding) {
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(encodeBase64(toBytes(plain)), encoded);
    EXPECT_EQ(decodeBase64(encoded), toBytes(plain)) << encoded;
  }
  // The bits regroup as 62, 63, 62, 63, which covers the two alphabet characters that are neither
  // letters nor digits.
  EXPECT_EQ(encodeBase64(Bytes{0xFB, 0xFF, 0xBF}), "+/+/");
}

TEST(Base64, EveryByteValueAndLengthRoundTrips) {
  // Lengths 0 to 5 meet each remainder of 3 both without and with a full group before it.
  for (std::size_t length = 0; length <= 5; ++length) {
    for (int first = 0; first < 256; ++first) {
      Bytes bytes(length);
      for (std::size_t index = 0; index < length; ++index)
        bytes[index] = static_cast<std::uint8_t>(first + 37 * index);
      EXPECT_EQ(decodeBase64(encodeBase64(bytes)), bytes);
    }
  }
}

TEST(Base64, RefusesAnythingButTheCanonicalForm) {
  for (const char* text : {"Zg", "Zg=", "Zm9", "Z===", "====", "=Zm9", "Zm=v", "Zg==Zg==", "Zh==", "Zm9=",
                           "Zm 9v", "Zm9v\n", " Zm9v", "Zm-v", "Zm_v", "Zm9v\r\nZm9v", "Zm9v*AAA"}) {
    EXPECT_EQ(decodeBase64(text), std::nullopt) << '"' << text << '"';
  }
  // The explicit length keeps the NUL inside the text; as a C string it would end after "Zm" and
  // fail for its length instead.
  EXPECT_EQ(decodeBase64(std::string("Zm\0v", 4)), std::nullopt);
}

}  // namespace
}  // namespace tessline::protocol
