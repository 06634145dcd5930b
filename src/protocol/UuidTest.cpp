/*
 * Checks the text form, version bits and distinctness of random UUIDs, and the text and equality
 * of the nil one.
 */
#include "protocol/Uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace tessline::protocol {
namespace {

TEST(Uuid, RandomUuidsAreVersion4InUpperCaseTextAndDiffer) {
  std::set<std::string> seen;
  for (int index = 0; index < 64; ++index) {
    const Uuid uuid = Uuid::random();
    const std::string text = uuid.text();
    // The 4 is the high half of byte 6; [89AB] is that of byte 8, whose top two bits are fixed at
    // 10.
    EXPECT_TRUE(std::regex_match(text, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << text;
    EXPECT_NE(uuid, Uuid());
    seen.insert(text);
  }
  // With 122 random bits in each, a repeat among 64 points to a broken source, not chance.
  EXPECT_EQ(seen.size(), 64u);
}

TEST(Uuid, NilUuidIsAllZeroAndEqualToItself) {
  EXPECT_EQ(Uuid().text(), "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(Uuid(), Uuid());
  const Uuid uuid = Uuid::random();
  const Uuid copy = uuid;
  EXPECT_EQ(copy, uuid);
}

}  // namespace
}  // namespace tessline::protocol
