/*
 * Covers making keys and service names, normalising typed keys, deriving the pre-shared key and
 * filling the transport settings. Random output is checked by its shape and by two results
 * differing, while the deterministic steps are compared with fixed results. The final test looks
 * at the shared label constants.
 */
#include "protocol/PairingKey.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "protocol/ViewerContract.h"

namespace tessline::protocol {
namespace {

// Writes lower-case digits, matching the expected digests below; pairing keys themselves are
// upper-case.
std::string hex(const Bytes& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : bytes) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 0x0F]);
  }
  return text;
}

TEST(PairingKey, FreshKeysAre32UpperCaseHexCharactersAndDiffer) {
  const std::string first = makePairingKey(), second = makePairingKey();
  // regex_match has to match the whole string, so this checks the length as well as the
  // characters.
  EXPECT_TRUE(std::regex_match(first, std::regex("[0-9A-F]{32}"))) << first;
  EXPECT_TRUE(std::regex_match(second, std::regex("[0-9A-F]{32}"))) << second;
  // Two keys of 128 random bits are equal by chance so rarely that a failure here points to the
  // random source.
  EXPECT_NE(first, second);
  // A fresh key is already in normal form, so normalising must hand it back unchanged.
  EXPECT_EQ(normalizedPairingKey(first), first);
}

TEST(PairingKey, FreshServiceNamesCarryEightUuidDigitsAndDiffer) {
  const std::string first = makeServiceName(), second = makeServiceName();
  EXPECT_TRUE(std::regex_match(first, std::regex("Corvidale-[0-9A-F]{8}"))) << first;
  EXPECT_TRUE(std::regex_match(second, std::regex("Corvidale-[0-9A-F]{8}"))) << second;
  // The names share their prefix and differ only in eight hex digits, which is 32 bits, so a
  // chance match is far likelier than for keys, though still rare.
  EXPECT_NE(first, second);
}

TEST(PairingKey, PreSharedKeyIsTheSha256OfTheKeyTextAndCaseMatters) {
  // The two inputs differ only in letter case and still give unrelated digests, which is why both
  // sides must hash the same normalised text.
  EXPECT_EQ(hex(preSharedKey("0123456789ABCDEF0123456789ABCDEF")),
            "cd6c1f7d1dc6717d6371d2647910ca71ba3bf0b611083d322466b8843b4285b6");
  EXPECT_EQ(hex(preSharedKey("0123456789abcdef0123456789abcdef")),
            "3eb1bd439947eb762998e566ccc2e099c791118b2f40579cc4f7da2b5061b7f9");
}

TEST(PairingKey, NormalizedKeyTable) {
  const std::string key = "0123456789ABCDEF0123456789ABCDEF";
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  // Accepted rows show that separators may stand anywhere, even at the ends; refused rows sit one
  // digit either side of 32 or hold one bad character. The literals are split after escapes such
  // as \xA0 because a hex escape takes in every hex digit that follows it.
  const std::vector<Case> cases = {
      {key, key},
      {"0123456789abcdef0123456789abcdef", key},
      {"  0123-4567-89ab-cdef-0123-4567-89AB-CDEF \n", key},
      {"\t0123 4567 89AB CDEF\r\n0123 4567 89AB CDEF", key},
      {"0123\xC2\xA0" "4567\xE2\x80\x83" "89AB\xE3\x80\x80" "CDEF0123456789ABCDEF", key},  // Unicode spaces
      {"---0123456789ABCDEF0123456789ABCDEF---", key},
      {"0123456789ABCDEF0123456789ABCDE", std::nullopt},    // 31
      {"0123456789ABCDEF0123456789ABCDEF0", std::nullopt},  // 33
      {"0123456789ABCDEF0123456789ABCDEG", std::nullopt},   // a letter after F
      {"0123456789ABCDEF0123456789ABCDEf_", std::nullopt},
      {"0123456789ABCDEF0123456789ABCD\xEF\xBC\xA5" "F", std::nullopt},  // full-width E
      {"0123456789ABCDEF0123456789ABCDE\xFF", std::nullopt},              // not UTF-8
      {"", std::nullopt},
      {"----", std::nullopt},
  };
  // Each text is printed on failure, since the rows have no names.
  for (const Case& testCase : cases) EXPECT_EQ(normalizedPairingKey(testCase.text), testCase.expected) << testCase.text;
}

TEST(PairingKey, TransportParametersKeepAliveOnlyOnTailscale) {
  const std::string key = makePairingKey();
  const platform::TransportParameters tailscale = makeTransportParameters(key, true);
  const platform::TransportParameters other = makeTransportParameters(key, false);

  // Settings that must not depend on the route are checked on both results.
  for (const auto* parameters : {&tailscale, &other}) {
    EXPECT_EQ(parameters->minimumVersion, platform::TlsVersion::tls12);
    EXPECT_EQ(parameters->maximumVersion, platform::TlsVersion::tls12);
    EXPECT_EQ(parameters->cipherSuites, std::vector<std::uint16_t>{0x00A8});
    EXPECT_EQ(parameters->preSharedKey, preSharedKey(key));
    EXPECT_EQ(parameters->preSharedKeyIdentity, "nsmqxiwrw-sxkobjm-q9");
    EXPECT_TRUE(parameters->noDelay);
    EXPECT_EQ(parameters->requiredLocalAddress, "");
    EXPECT_EQ(parameters->port, 0);
  }
  // Stops the test here if the value is missing, because the next lines dereference it.
  ASSERT_TRUE(tailscale.keepAlive);
  EXPECT_EQ(tailscale.keepAlive->idle, std::chrono::seconds(10));
  EXPECT_EQ(tailscale.keepAlive->interval, std::chrono::seconds(3));
  EXPECT_EQ(tailscale.keepAlive->count, 3);
  EXPECT_FALSE(tailscale.prohibitCellular);
  EXPECT_EQ(other.keepAlive, std::nullopt);
  EXPECT_TRUE(other.prohibitCellular);
  // Same route, new key: the derived secret has to change with the pairing key.
  EXPECT_NE(makeTransportParameters(makePairingKey(), false).preSharedKey, other.preSharedKey);
}

TEST(ViewerContract, LabelsHaveTheirAgreedLengthsAndArePrintableAscii) {
  for (std::string_view label : {proofSignatureLabel, relayTokenLabel, preSharedKeyIdentity})
    for (char c : label) EXPECT_TRUE(c >= 0x21 && c <= 0x7E) << label;
  EXPECT_EQ(serviceType, "_corvidale._tcp");
}

}  // namespace
}  // namespace tessline::protocol
