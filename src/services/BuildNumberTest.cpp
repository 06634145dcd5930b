/*
 * Runs parseBuildNumber over a table of texts and compares each result with the expected number or
 * nullopt, covering signs, leading zeros, the 64-bit limits and stray characters.
 */
#include "services/BuildNumber.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tessline::services {
namespace {

TEST(BuildNumber, ReadsDecimalIntegersOnly) {
  const struct {
    // A std::string, so that the last row can carry a NUL: its three bytes must be refused, not
    // read as 12.
    std::string text;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {"42", 42},
      {"0", 0},
      {"-3", -3},
      {"+7", 7},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},  // one past the largest
      {"1.2", std::nullopt},
      {"12a", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-5", std::nullopt},
      {"--5", std::nullopt},
      {"++5", std::nullopt},
      {" 7", std::nullopt},
      {"7 ", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {std::string("12\0", 3), std::nullopt},
  };
  for (const auto& c : cases) {
    // The quotes make leading and trailing spaces visible in a failure.
    SCOPED_TRACE("\"" + c.text + "\"");
    EXPECT_EQ(parseBuildNumber(c.text), c.expected);
  }
}

}  // namespace
}  // namespace tessline::services
