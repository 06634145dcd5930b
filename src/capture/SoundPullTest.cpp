/*
 * Drives one SoundPull through asking, offering and withdrawing, and checks the stored request as
 * well as the returned chunk.
 */
#include "capture/SoundPull.h"

#include <gtest/gtest.h>

namespace tessline::capture {
namespace {

const Bytes chunk(4800, 0x11);

TEST(SoundPullTest, OneRequestLetsOneChunkThrough) {
  SoundPull pull;
  EXPECT_FALSE(pull.offer(chunk, true, true)) << "no request yet: dropped";

  pull.audioNext(true);
  EXPECT_TRUE(pull.wantsAudio());
  const auto sent = pull.offer(chunk, true, true);
  ASSERT_TRUE(sent);
  EXPECT_EQ(*sent, chunk);
  EXPECT_FALSE(pull.wantsAudio());
  EXPECT_FALSE(pull.offer(chunk, true, true)) << "the request is used up";
}

TEST(SoundPullTest, RequestWhileSoundSharingIsOffAsksForNothing) {
  SoundPull pull;
  pull.audioNext(false);
  EXPECT_FALSE(pull.wantsAudio());
  // Offering with sharing on shows that the refused request was not kept for later.
  EXPECT_FALSE(pull.offer(chunk, true, true));
}

TEST(SoundPullTest, ChunkIsDroppedWhenStateChangedAfterTheRequest) {
  struct Case {
    const char* name;
    bool paired, shareSound;
  };
  // Each row turns off one condition, so neither can hide behind the other.
  for (const Case c : {Case{"not paired", false, true}, Case{"sound sharing switched off", true, false}}) {
    SoundPull pull;
    pull.audioNext(true);
    EXPECT_FALSE(pull.offer(chunk, c.paired, c.shareSound)) << c.name;
    EXPECT_TRUE(pull.wantsAudio()) << c.name << ": the request still stands";
  }
}

TEST(SoundPullTest, AudioOffAndResetWithdrawTheRequest) {
  SoundPull pull;
  pull.audioNext(true);
  pull.audioOff();
  EXPECT_FALSE(pull.offer(chunk, true, true));

  // Asks again, because audioOff has already cleared the flag and reset would otherwise have
  // nothing to withdraw.
  pull.audioNext(true);
  pull.reset();
  EXPECT_FALSE(pull.offer(chunk, true, true));
}

}  // namespace
}  // namespace tessline::capture
