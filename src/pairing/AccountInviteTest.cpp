/*
 * Checks that an invitation survives writing and reading, and that its JSON has the form the
 * viewer decodes. The first test looks at the written bytes with a separate JSON parse, so that a
 * mistake shared by `write` and `read` would still show; the second feeds hand-written texts to
 * `read`.
 */
#include "pairing/AccountInvite.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tessline::pairing {
namespace {

using namespace std::chrono_literals;

TEST(AccountInvite, ExpiresIsSecondsSinceTwoThousandOneAsAFloatingPointNumber) {
  // 2026-01-01 00:00:00.25 UTC plus a day.
  const platform::WallTime expires = std::chrono::sys_days{std::chrono::year{2026} / 1 / 2} + 250ms;
  // A quarter of a second is exact in binary, so the expiry comes back equal and the whole struct
  // can be compared below.
  const AccountInvite invite{"2F1B0C9E-0000-4000-8000-000000000001", "Studio", "Corvidale-1A2B3C4D",
                             "0123456789ABCDEF0123456789ABCDEF", expires};
  const std::optional<Bytes> written = invite.write();
  ASSERT_TRUE(written);
  const auto object = nlohmann::json::parse(written->begin(), written->end());
  ASSERT_TRUE(object.is_object());
  EXPECT_EQ(object.size(), 5u);
  EXPECT_EQ(object["id"], invite.id);
  EXPECT_EQ(object["name"], "Studio");
  EXPECT_EQ(object["service"], "Corvidale-1A2B3C4D");
  EXPECT_EQ(object["key"], invite.key);
  // The number must be written as a float, though `read` also takes an integer, as the next test
  // shows with 2.
  ASSERT_TRUE(object["expires"].is_number_float());
  // 9132 days from 2001-01-01 to 2026-01-02 (1767312000 - 978307200 seconds).
  EXPECT_DOUBLE_EQ(object["expires"].get<double>(), 9132.0 * 86400 + 0.25);
  EXPECT_EQ(AccountInvite::read(*written), invite);
}

TEST(AccountInvite, ReadsOnlyTheFiveFieldsWithTheirTypes) {
  EXPECT_TRUE(AccountInvite::read(toBytes(R"({"id":"a","name":"b","service":"c","key":"d","expires":1.5,"x":1})")));
  EXPECT_TRUE(AccountInvite::read(toBytes(R"({"id":"a","name":"b","service":"c","key":"d","expires":2})")));
  // The two values near 9.78 billion are finite, about 310 years from the reference date, so they
  // are refused by the limit of a century and not by the finiteness test.
  for (const char* bad : {R"({"id":"a","name":"b","service":"c","key":"d"})",
                          R"({"id":"a","name":"b","service":"c","key":"d","expires":"1"})",
                          R"({"id":1,"name":"b","service":"c","key":"d","expires":1.5})",
                          R"({"id":"a","name":"b","service":"c","key":"d","expires":1e300})",
                          // past what the wall clock's nanoseconds hold, either way
                          R"({"id":"a","name":"b","service":"c","key":"d","expires":9780048002.5})",
                          R"({"id":"a","name":"b","service":"c","key":"d","expires":-9780048002.5})", "[]", "not json"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(AccountInvite::read(toBytes(bad)));
  }
}

}  // namespace
}  // namespace tessline::pairing
