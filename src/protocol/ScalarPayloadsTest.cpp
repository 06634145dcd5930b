/*
 * Checks the two scalar payload codecs on literal byte strings. The readers must accept the exact
 * form and return nullopt for its near misses, and the writers must refuse values that have no
 * valid form. The cases sit on and around the 8-byte and 32-byte limits.
 */
#include "protocol/ScalarPayloads.h"

#include <gtest/gtest.h>

#include <string>

namespace tessline::protocol {
namespace {

TEST(CaptureSize, ReadsOneJsonIntegerOfAtMostEightBytes) {
  EXPECT_EQ(readCaptureSize(toBytes("1920")), 1920);
  EXPECT_EQ(readCaptureSize(toBytes("0")), 0);
  EXPECT_EQ(readCaptureSize(toBytes("-1")), -1);
  EXPECT_EQ(readCaptureSize(toBytes("99999999")), 99999999);
  // The text "123456789" is nine digits, one past the limit, while "1920 " is within it and fails
  // on the trailing space alone.
  for (const char* text : {"", "-", "01920", "-01", "1920.0", "1e3", " 1920", "1920 ", "+1920", "123456789",
                           "\"1920\"", "19a0", "0x780", "null", "[1920]"})
    EXPECT_EQ(readCaptureSize(toBytes(text)), std::nullopt) << '"' << text << '"';
}

TEST(CaptureSize, WritesAsciiDigitsAndRefusesWhatWouldNotFit) {
  EXPECT_EQ(writeCaptureSize(3840), toBytes("3840"));
  // The sign counts toward the limit: one "-" and seven digits make exactly 8 bytes.
  EXPECT_EQ(writeCaptureSize(-9999999), toBytes("-9999999"));
  EXPECT_EQ(writeCaptureSize(123456789), std::nullopt);
}

TEST(DeviceIdentifier, IsExactly32UpperCaseHexadecimalCharacters) {
  const std::string identifier = "0123456789ABCDEF0123456789ABCDEF";
  EXPECT_EQ(readDeviceIdentifier(toBytes(identifier)), identifier);
  EXPECT_EQ(writeDeviceIdentifier(identifier), toBytes(identifier));
  // Apart from the 31- and 33-character texts, these are 32 bytes long, so only the character
  // check can refuse them: the hyphenated one has 26 digits and 6 hyphens.
  for (const std::string& bad : {std::string("0123456789abcdef0123456789ABCDEF"),
                                 std::string("0123456789ABCDEF0123456789ABCDE"),
                                 std::string("0123456789ABCDEF0123456789ABCDEF0"),
                                 std::string("0123-4567-89AB-CDEF-0123-4567-89"),
                                 std::string(" 123456789ABCDEF0123456789ABCDEF"),
                                 std::string("G123456789ABCDEF0123456789ABCDEF"),
                                 std::string("\xFF" "123456789ABCDEF0123456789ABCDEF")}) {
    EXPECT_EQ(readDeviceIdentifier(toBytes(bad)), std::nullopt) << bad;
    EXPECT_EQ(writeDeviceIdentifier(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace tessline::protocol
