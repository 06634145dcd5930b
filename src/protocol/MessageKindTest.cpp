/*
 * Checks the kind table and the set built on it. Codes, limits and names are compared row by row
 * with plain figures, and the set is tested for adding, removing and ignoring codes that are not
 * kinds. The last test lists what a session admits.
 */
#include "protocol/MessageKind.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessline::protocol {
namespace {

TEST(MessageKind, CodesLimitsAndNames) {
  struct Row {
    std::uint8_t code;
    MessageKind kind;
    std::uint32_t limit;
    const char* name;
  };
  // Limits are written out as totals, so a slip in a product such as 48 * 1024 = 49152 shows up.
  const std::vector<Row> table = {
      {1, MessageKind::frame, 6291456, "frame"},       {2, MessageKind::status, 8192, "status"},
      {3, MessageKind::next, 0, "next"},               {4, MessageKind::input, 8192, "input"},
      {5, MessageKind::device, 32, "device"},          {6, MessageKind::captureSize, 8, "captureSize"},
      {7, MessageKind::desk, 49152, "desk"},           {8, MessageKind::deskReply, 524288, "deskReply"},
      {9, MessageKind::sound, 16384, "sound"},         {10, MessageKind::proof, 2048, "proof"},
      {11, MessageKind::pointer, 5, "pointer"}};
  for (const Row& row : table) {
    EXPECT_EQ(kindFromCode(row.code), row.kind) << row.name;
    EXPECT_EQ(wireCode(row.kind), row.code) << row.name;
    EXPECT_EQ(maximumPayloadLength(row.kind), row.limit) << row.name;
    EXPECT_EQ(messageKindName(row.kind), row.name);
  }
  // Takes the neighbours of the valid range, 0 and 12, and the values around a byte's sign bit,
  // 127 and 128.
  for (int code : {0, 12, 13, 127, 128, 255}) EXPECT_EQ(kindFromCode(static_cast<std::uint8_t>(code)), std::nullopt) << code;
}

TEST(MessageKindSet, HoldsExactlyWhatWasPutIn) {
  MessageKindSet set{MessageKind::proof};
  EXPECT_TRUE(set.contains(MessageKind::proof));
  EXPECT_FALSE(set.contains(MessageKind::device));
  // Both calls return the set itself, so the erase acts on the same object as the insert.
  set.insert(MessageKind::device).erase(MessageKind::proof);
  EXPECT_EQ(set, MessageKindSet{MessageKind::device});
  set.erase(MessageKind::device);
  EXPECT_TRUE(set.empty());
  // Codes 0 and 12 lie just outside the range; inserting 12 is ignored instead of setting a spare
  // bit.
  EXPECT_FALSE(set.contains(static_cast<MessageKind>(0)));
  EXPECT_FALSE(MessageKindSet{static_cast<MessageKind>(12)}.contains(static_cast<MessageKind>(12)));
}

TEST(MessageKindSet, SessionKindsAreTheViewersOrdinaryMessages) {
  std::vector<std::string> members;
  // Walks the codes upwards, so the names come out in code order: `next` (3) precedes `input` (4),
  // although sessionKinds lists `input` first.
  for (std::uint8_t code = 0; code < 16; ++code)
    if (const auto kind = kindFromCode(code); kind && sessionKinds.contains(*kind))
      members.emplace_back(messageKindName(*kind));
  EXPECT_EQ(members, (std::vector<std::string>{"next", "input", "captureSize", "desk", "pointer"}));
}

}  // namespace
}  // namespace tessline::protocol
