#include "pairing/PairingCode.h"
#include "pairing/RemoteRoute.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace tessline::pairing {
namespace {

const std::string key = "0123456789ABCDEF0123456789ABCDEF";

TEST(PairingCode, NearbyAndUSBCodesCarryTheirItemsInOrderUnchanged) {
  EXPECT_EQ(makeNearbyCode("Corvidale-1A2B3C4D", key),
            "corvidale://pair?service=Corvidale-1A2B3C4D&key=" + key);
  EXPECT_EQ(makeUSBInvite("172.20.10.2", 49152, key),
            "corvidale://usb?host=172.20.10.2&port=49152&key=" + key);
  // ":" is left as it is, so an IPv6 address reads back as written.
  EXPECT_EQ(makeUSBInvite("fe80::1", 1, key), "corvidale://usb?host=fe80::1&port=1&key=" + key);
}

TEST(PairingCode, ValuesThatCouldForgeItemsAreEscaped) {
  struct Case {
    std::string service, expectedValue;
  };
  const Case cases[] = {
      {"a&key=FORGED", "a%26key%3DFORGED"},
      {"a#b", "a%23b"},
      {"50%", "50%25"},
      {"a+b c", "a%2Bb%20c"},
      {"x/y?z", "x%2Fy%3Fz"},
      {"Café", "Caf%C3%A9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service);
    const std::string code = makeNearbyCode(c.service, key);
    EXPECT_EQ(code, "corvidale://pair?service=" + c.expectedValue + "&key=" + key);
    const std::optional<NearbyCode> parsed = parseNearbyCode(code);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->service, c.service);
    EXPECT_EQ(parsed->key, key);
  }
}

TEST(PairingCode, NoCodeWhenTheTextIsNotUTF8) {
  EXPECT_EQ(makeNearbyCode("Corvidale-\xff", key), "");
  EXPECT_EQ(makeUSBInvite("172.20.10.2", 49152, "\xc3"), "");
  EXPECT_EQ(makeNearbyCode("\xed\xa0\x80", key), "");  // an encoded surrogate
  EXPECT_FALSE((PairingCode{"Pair", {}, {}}.text()));  // the kind must be a lower-case host
}

TEST(PairingCode, ParsesWhatItWrites) {
  const PairingCode code{"away",
                         {{"host", "100.101.102.103"}, {"port", "49152"}, {"key", key}, {"expires", "1767225600"}},
                         {}};
  const std::optional<std::string> text = code.text();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "corvidale://away?host=100.101.102.103&port=49152&key=" + key + "&expires=1767225600");
  EXPECT_EQ(PairingCode::parse(*text), code);

  const PairingCode remote{"remote", {}, key + "." + key};
  EXPECT_EQ(remote.text(), "corvidale://remote#" + key + "." + key);
  EXPECT_EQ(PairingCode::parse(*remote.text()), remote);
}

TEST(PairingCode, ViewerReadsTheCodesItScans) {
  EXPECT_EQ(parseNearbyCode("corvidale://pair?service=Corvidale-1A2B3C4D&key=" + key),
            (NearbyCode{"Corvidale-1A2B3C4D", key}));
  // Scheme case does not matter; item order and unknown items neither.
  EXPECT_EQ(parseNearbyCode("CORVIDALE://pair?key=" + key + "&v=2&service=S"), (NearbyCode{"S", key}));
  EXPECT_EQ(parseUSBCode("corvidale://usb?host=172.20.10.2&port=65535&key=" + key),
            (USBCode{"172.20.10.2", 65535, key}));
}

TEST(PairingCode, ViewerRejectsMalformedNearbyCodes) {
  const std::string cases[] = {
      "",
      "corvidale://pair",
      "https://pair?service=S&key=" + key,
      "corvidale:pair?service=S&key=" + key,
      "corvidale://usb?service=S&key=" + key,             // another kind
      "corvidale://PAIR?service=S&key=" + key,
      "corvidale://pair/?service=S&key=" + key,           // a path
      "corvidale://user@pair?service=S&key=" + key,
      "corvidale://pair?service=S",                      // no key
      "corvidale://pair?key=" + key,                     // no service
      "corvidale://pair?service=&key=" + key,            // empty service
      "corvidale://pair?service=S&key=" + key + "&key=" + key,  // repeated
      "corvidale://pair?service=S&service=T&key=" + key,
      "corvidale://pair?service=S&key=" + key.substr(1),
      "corvidale://pair?service=S&key=" + key + "0",
      "corvidale://pair?service=S&key=0123456789abcdef0123456789ABCDEF",  // lower case
      "corvidale://pair?service=S&key=0123456789ABCDEG0123456789ABCDEF",
      "corvidale://pair?service=S&key=" + key + "#x",    // a fragment
      "corvidale://pair?service=S&key=" + key + "&",     // trailing "&"
      "corvidale://pair?service&key=" + key,             // item without "="
      "corvidale://pair?=S&service=S&key=" + key,        // item without name
      "corvidale://pair?service=%&key=" + key,           // broken escapes
      "corvidale://pair?service=%4&key=" + key,
      "corvidale://pair?service=%G0&key=" + key,
      "corvidale://pair?service=%FF&key=" + key,         // not UTF-8 once unescaped
  };
  for (const std::string& text : cases) EXPECT_FALSE(parseNearbyCode(text)) << text;
}

TEST(PairingCode, ViewerRejectsMalformedUSBCodes) {
  const std::string tail = "&key=" + key;
  const std::string cases[] = {
      "corvidale://usb?host=172.20.10.2" + tail,               // no port
      "corvidale://usb?port=49152" + tail,                     // no host
      "corvidale://usb?host=&port=49152" + tail,
      "corvidale://usb?host=172.20.10.2&port=0" + tail,
      "corvidale://usb?host=172.20.10.2&port=65536" + tail,
      "corvidale://usb?host=172.20.10.2&port=049152" + tail,
      "corvidale://usb?host=172.20.10.2&port=+4915" + tail,
      "corvidale://usb?host=172.20.10.2&port=-1" + tail,
      "corvidale://usb?host=172.20.10.2&port=4915x" + tail,
      "corvidale://usb?host=172.20.10.2&port=" + tail,
      "corvidale://usb?host=172.20.10.2&port=1234567" + tail,
      "corvidale://usb?host=172.20.10.2&port=49152",           // no key
      "corvidale://pair?host=172.20.10.2&port=49152" + tail,
  };
  for (const std::string& text : cases) EXPECT_FALSE(parseUSBCode(text)) << text;
}

TEST(PairingCode, ViewerReadsTheRemoteCodeTheHostShowsAndNothingLikeIt) {
  const std::string beta = "FEDCBA9876543210FEDCBA9876543210";
  const std::string code = makeRemoteCode({key, beta});
  ASSERT_EQ(code, "corvidale://remote#" + key + "." + beta);
  EXPECT_EQ(parseRemoteCode(code), (RemotePair{key, beta}));
  EXPECT_EQ(parseRemoteCode("CORVIDALE://remote#" + key + "." + beta), (RemotePair{key, beta}));

  std::string lowerBeta = beta;
  for (char& c : lowerBeta) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string cases[] = {
      "corvidale://remote#" + key + "." + lowerBeta,       // a stored value is never normalised
      "corvidale://remote#" + key + beta,                  // no dot
      "corvidale://remote#" + key + "." + beta + ".",      // a third part
      "corvidale://remote#" + key + "." + beta.substr(1),  // a short beta
      "corvidale://remote#." + beta,
      "corvidale://Remote#" + key + "." + beta,            // the kind is not the scheme
      "corvidale://remote?" + key + "." + beta,
      "corvidale://pair#" + key + "." + beta,
      "corvidale://remote#",
      "",
  };
  for (const std::string& text : cases) EXPECT_FALSE(parseRemoteCode(text)) << text;
}

TEST(PairingCode, ValueOfARepeatedItemIsNone) {
  const PairingCode code{"pair", {{"a", "1"}, {"b", "2"}, {"a", "3"}}, {}};
  EXPECT_FALSE(code.value("a"));
  EXPECT_EQ(code.value("b"), "2");
  EXPECT_FALSE(code.value("c"));
}

}  // namespace
}  // namespace tessline::pairing
