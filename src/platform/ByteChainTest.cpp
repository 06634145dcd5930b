/*
 * Builds a chain from two owned buffers and a static marker, appends it to another chain, and
 * checks the bytes, the joins and the comparison.
 */
#include "platform/ByteChain.h"

#include <gtest/gtest.h>

namespace tessline {
namespace {

TEST(ByteChainTest, KeepsItsPiecesAliveAndJoinsOnlyThoseThatContinueEachOther) {
  auto first = std::make_shared<Bytes>(toBytes("abcdefgh"));
  auto second = std::make_shared<Bytes>(toBytes("XYZ"));
  static constexpr std::uint8_t marker[2] = {0xff, 0xd0};
  const std::span<const std::uint8_t> a(*first), b(*second);

  ByteChain chain;
  chain.append(first, a.subspan(0, 3));  // abc
  chain.append(first, a.subspan(3, 2));  // de: continues abc
  chain.append(nullptr, {});             // nothing
  chain.append(nullptr, marker);
  chain.append(first, a.subspan(6, 2));  // gh: f left out
  chain.append(second, b);
  // From here the chain's owners alone keep both buffers alive for the reads below.
  first.reset();
  second.reset();

  ByteChain whole(toBytes("head"));
  whole.append(chain);
  const Bytes expected = {'h', 'e', 'a', 'd', 'a', 'b', 'c', 'd', 'e', 0xff, 0xd0, 'g', 'h', 'X', 'Y', 'Z'};
  EXPECT_EQ(whole.size(), expected.size());
  EXPECT_EQ(whole.flatten(), expected);
  EXPECT_TRUE(whole == expected);
  // One byte short, so the sizes already differ.
  EXPECT_FALSE(whole == Bytes(expected.begin(), expected.end() - 1));
  Bytes changed = expected;
  // Index 10 is the marker's second byte (4 of head, 5 of abcde, then 0xff), so the sizes match
  // and the piece comparison must find it.
  changed[10] = 0xd1;
  EXPECT_FALSE(whole == changed);
  // head | abcde | marker | gh | XYZ
  ASSERT_EQ(whole.pieces().size(), 5u);
  EXPECT_EQ(whole.pieces()[1].size(), 5u);

  EXPECT_TRUE(ByteChain(Bytes{}).empty());
  EXPECT_TRUE(ByteChain(Bytes{}).pieces().empty());
}

}  // namespace
}  // namespace tessline
