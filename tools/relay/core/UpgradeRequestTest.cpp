/*
 * Runs readUpgradeRequest on literal requests and checks the status, the length and the fields it
 * reports. kOpening is the valid request that several tests start from: they append to it, cut it
 * short or swap one part of it. The limits are arguments of each call, so the test of the limits
 * uses small ones (600 bytes, 3 fields), while the others pass 8192 and 32, which their inputs
 * stay below.
 */
#include "core/UpgradeRequest.h"

#include <gtest/gtest.h>

#include <string>

namespace tessline::relay {
namespace {

using Status = RequestRead::Status;
using namespace std::string_literals;

// The blanks round `host` are deliberate: the first test checks that they are trimmed.
const std::string kOpening =
    "GET /api/relay HTTP/1.1\r\n"
    "Host: 127.0.0.1:8443\r\n"
    "Upgrade: websocket\r\n"
    "Connection: keep-alive, Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
    "Sec-WebSocket-Version: 13\r\n"
    "X-Corvidale-Role:  host \r\n"
    "\r\n";

TEST(UpgradeRequestTest, AWholeOpeningIsReadUpToItsBlankLineAndNoFurther) {
  // The bytes added after the blank line must not count towards `length`.
  const RequestRead read = readUpgradeRequest(kOpening + "\x81\x05hello", 8192, 32);
  ASSERT_EQ(read.status, Status::complete);
  EXPECT_EQ(read.length, kOpening.size());
  EXPECT_EQ(read.request.method, "GET");
  EXPECT_EQ(read.request.target, "/api/relay");
  EXPECT_EQ(read.request.header("x-corvidale-role"), "host") << "names ignore case, values lose their blanks";
  EXPECT_TRUE(read.request.asksForWebSocket());
}

TEST(UpgradeRequestTest, EveryPrefixOfAnOpeningWaitsForMore) {
  // Stops one short of the full size, so even a request lacking just its last line feed is
  // incomplete, not malformed.
  for (std::size_t length = 0; length < kOpening.size(); ++length)
    EXPECT_EQ(readUpgradeRequest(kOpening.substr(0, length), 8192, 32).status, Status::incomplete) << length;
}

TEST(UpgradeRequestTest, MalformedRequestsAreToldApart) {
  // The bytes are a std::string, not a C string, because one case holds a NUL; its `s` suffix
  // keeps what follows the NUL.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"only a blank line", "\r\n\r\n"},
      {"no version", "GET /api/relay\r\nHost: x\r\n\r\n"},
      {"two blanks in the request line", "GET  /api/relay HTTP/1.1\r\n\r\n"},
      {"a field without a colon", "GET / HTTP/1.1\r\nHost x\r\n\r\n"},
      {"a folded field", "GET / HTTP/1.1\r\nHost: x\r\n continued\r\n\r\n"},
      {"a blank inside a name", "GET / HTTP/1.1\r\nX Role: host\r\n\r\n"},
      {"a bare line feed inside a field", "GET / HTTP/1.1\r\nHost: x\nX-Corvidale-Role: host\r\n\r\n"},
      {"a bare carriage return", "GET / HTTP/1.1\r\nHost: x\ry\r\n\r\n"},
      {"a control character in a value", "GET / HTTP/1.1\r\nHost: a\0b\r\n\r\n"s},
      {"an empty name", "GET / HTTP/1.1\r\n: x\r\n\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(readUpgradeRequest(c.bytes, 8192, 32).status, Status::malformed) << c.name;
}

TEST(UpgradeRequestTest, TheSizeAndFieldLimitsHoldBeforeTheRequestEnds) {
  const std::string line = "X-Filler: " + std::string(100, 'a') + "\r\n";
  // Starts at 25 bytes and grows by 112, so the loop ends at 697, past the limit of 600.
  std::string endless = "GET /api/relay HTTP/1.1\r\n";
  while (endless.size() < 600) endless += line;
  EXPECT_EQ(readUpgradeRequest(endless, 600, 32).status, Status::tooLarge) << "no blank line within the limit";
  // At 599 bytes one more could still complete the request within 600.
  EXPECT_EQ(readUpgradeRequest(endless.substr(0, 599), 600, 32).status, Status::incomplete);
  EXPECT_EQ(readUpgradeRequest(endless + "\r\n", 600, 32).status, Status::tooLarge) << "ends past the limit";

  std::string fields = "GET / HTTP/1.1\r\n";
  for (int i = 0; i < 3; ++i) fields += "A: b\r\n";
  EXPECT_EQ(readUpgradeRequest(fields + "\r\n", 8192, 3).status, Status::complete);
  // The fourth field breaks the limit although the request is well formed and has ended.
  EXPECT_EQ(readUpgradeRequest(fields + "A: b\r\n\r\n", 8192, 3).status, Status::tooLarge);
}

TEST(UpgradeRequestTest, AFieldGivenTwiceCountsAsMissing) {
  const RequestRead read =
      readUpgradeRequest("GET / HTTP/1.1\r\nAuthorization: Bearer a\r\nauthorization: Bearer b\r\n\r\n", 8192, 32);
  ASSERT_EQ(read.status, Status::complete);
  // The two names differ only in case, so they count as the same field.
  EXPECT_FALSE(read.request.header("Authorization"));
}

TEST(UpgradeRequestTest, OnlyAWebSocketOpeningAsksForOne) {
  // Replaces the first occurrence of `from` in a copy; `from` must occur, or replace throws. Only
  // the request is returned, so the replacement has to leave it well formed.
  const auto without = [](std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return readUpgradeRequest(text, 8192, 32).request;
  };
  EXPECT_FALSE(without(kOpening, "GET", "POST").asksForWebSocket());
  EXPECT_FALSE(without(kOpening, "HTTP/1.1", "HTTP/1.0").asksForWebSocket());
  EXPECT_FALSE(without(kOpening, "Upgrade: websocket", "Upgrade: h2c").asksForWebSocket());
  EXPECT_FALSE(without(kOpening, "keep-alive, Upgrade", "keep-alive").asksForWebSocket());
  EXPECT_FALSE(without(kOpening, "Sec-WebSocket-Version: 13", "Sec-WebSocket-Version: 8").asksForWebSocket());
  EXPECT_FALSE(without(kOpening, "Sec-WebSocket-Key", "Sec-WebSocket-Nonce").asksForWebSocket());
  // Changes only the case of the name and value, which must make no difference.
  EXPECT_TRUE(without(kOpening, "Upgrade: websocket", "upgrade: WebSocket").asksForWebSocket());
}

}  // namespace
}  // namespace tessline::relay
