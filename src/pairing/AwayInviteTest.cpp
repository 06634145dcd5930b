/*
 * Checks the away code from both ends: makeAwayPass decides whether a pass may be made, url()
 * writes it as text and parseAwayCode reads that text back. The tests share one well-formed key
 * and a fixed `now`, which is handed to makeAwayPass as an argument, so no result depends on the
 * machine's clock. parseAwayCode is given no time, so what is tested of the expiry there is its
 * form and not whether it has passed.
 */
#include "pairing/AwayInvite.h"

#include <gtest/gtest.h>

#include <string>

namespace tessline::pairing {
namespace {

using namespace std::chrono_literals;

const std::string key = "0123456789ABCDEF0123456789ABCDEF";
// 2026-01-01 00:00:00 UTC.
const platform::WallTime now{std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}};

std::int64_t unixSeconds(std::chrono::sys_seconds time) { return time.time_since_epoch().count(); }

TEST(AwayInvite, TheCodeCarriesHostPortKeyAndWholeSecondsInOrder) {
  // Built field by field, without makeAwayPass, so that the written form is tested apart from the
  // rules for making a pass.
  const AwayInvite pass{"100.101.102.103", 49152, key,
                        std::chrono::sys_seconds(std::chrono::seconds(1767225600))};
  // Comparing the whole text fixes the order of the fields as well as their values; 1767225600 is
  // the same instant as `now`.
  EXPECT_EQ(pass.url(), "corvidale://away?host=100.101.102.103&port=49152&key=" + key + "&expires=1767225600");
  EXPECT_EQ(parseAwayCode(pass.url()), pass);
}

TEST(AwayInvite, AFractionalEndIsRoundedDownToTheSecond) {
  // The 700 ms must vanish: the pass ends at 1767225600 + 28800 = 1767254400, not one second
  // later.
  const platform::WallTime end = now + 28800s + 700ms;
  const std::optional<AwayInvite> pass = makeAwayPass("100.64.0.1", 49152, key, end, now);
  ASSERT_TRUE(pass);
  EXPECT_EQ(pass->expires, std::chrono::floor<std::chrono::seconds>(now + 28800s));
  EXPECT_EQ(pass->url(), "corvidale://away?host=100.64.0.1&port=49152&key=" + key +
                             "&expires=" + std::to_string(unixSeconds(pass->expires)));
  EXPECT_EQ(unixSeconds(pass->expires), 1767225600 + 28800);
}

TEST(AwayInvite, IsMadeOnlyForATailscaleAddressAPortAWellFormedKeyAndAnEndWithinTheWindow) {
  struct Case {
    const char* name;
    std::string address;
    std::optional<std::uint16_t> port;
    std::string key;
    platform::WallTime end;
    bool made;
  };
  const Case cases[] = {
      {"eight hours", "100.64.0.1", 1, key, now + 28800s, true},
      {"the longest window exactly", "100.127.255.254", 1, key, now + 28920s, true},
      {"one second past the window", "100.64.0.1", 1, key, now + 28921s, false},
      {"a fraction past the window rounds into it", "100.64.0.1", 1, key, now + 28920s + 999ms, true},
      {"an end already past", "100.64.0.1", 1, key, now - 1s, false},
      {"an end that is now", "100.64.0.1", 1, key, now, false},
      {"an end within this second rounds to now", "100.64.0.1", 1, key, now + 500ms, false},
      {"below the range", "100.63.255.255", 1, key, now + 28800s, false},
      {"above the range", "100.128.0.1", 1, key, now + 28800s, false},
      {"a local address", "192.168.1.20", 1, key, now + 28800s, false},
      {"a zoned IPv6 address", "fd7a:115c:a1e0::1%utun3", 1, key, now + 28800s, false},
      {"no port", "100.64.0.1", std::nullopt, key, now + 28800s, false},
      {"port 0", "100.64.0.1", 0, key, now + 28800s, false},
      {"a lower-case key", "100.64.0.1", 1, "0123456789abcdef0123456789abcdef", now + 28800s, false},
      {"a short key", "100.64.0.1", 1, key.substr(1), now + 28800s, false},
      {"a key with a letter after F", "100.64.0.1", 1, "G" + key.substr(1), now + 28800s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(makeAwayPass(c.address, c.port, c.key, c.end, now).has_value(), c.made);
  }
}

TEST(AwayInvite, TheHostIsTheAddressInItsCanonicalForm) {
  // Upper case and written-out zero groups go in; the shortened lower-case form must come out, so
  // that one address has one spelling in the code.
  const std::optional<AwayInvite> pass = makeAwayPass("FD7A:115C:A1E0:0:0:0:0:1", 443, key, now + 60s, now);
  ASSERT_TRUE(pass);
  EXPECT_EQ(pass->host, "fd7a:115c:a1e0::1");
  EXPECT_EQ(pass->port, 443);
  EXPECT_EQ(pass->key, key);
}

TEST(AwayInvite, TheViewerReadsOnlyAWellFormedPass) {
  const std::string good = "corvidale://away?host=100.64.0.1&port=49152&key=" + key + "&expires=1767225600";
  // The unchanged text has to parse first, otherwise the refusals below would prove nothing.
  ASSERT_TRUE(parseAwayCode(good));
  // Each text departs from `good` in one place: a local address, port 0, a fractional expiry, an
  // empty one, a missing one, and another word after the scheme.
  for (const std::string& bad : {
           "corvidale://away?host=192.168.1.2&port=49152&key=" + key + "&expires=1767225600",
           "corvidale://away?host=100.64.0.1&port=0&key=" + key + "&expires=1767225600",
           "corvidale://away?host=100.64.0.1&port=49152&key=" + key + "&expires=1.5",
           "corvidale://away?host=100.64.0.1&port=49152&key=" + key + "&expires=",
           "corvidale://away?host=100.64.0.1&port=49152&key=" + key,
           "corvidale://usb?host=100.64.0.1&port=49152&key=" + key + "&expires=1767225600",
       }) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseAwayCode(bad));
  }
}

}  // namespace
}  // namespace tessline::pairing
