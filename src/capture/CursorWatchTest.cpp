/*
 * Drives the watch with a fake loop whose time moves only through advance, so each test decides
 * exactly which passes run. The sender appends to a list, and the tests compare that list with the
 * expected payloads. Pointer, displays and requests are changed between advances to separate the
 * three conditions for a send: a running watch, a request and a new payload.
 */
#include "capture/CursorWatch.h"

#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fake/FakeDisplays.h"
#include "platform/fake/FakeLoop.h"
#include "platform/fake/FakePointerLocation.h"

namespace tessline::capture {
namespace {

using ::testing::ElementsAre;

// Places two displays side by side: the first covers x from 0 up to 1512, where the second begins.
class CursorWatchTest : public ::testing::Test {
 protected:
  CursorWatchTest() {
    displays.addDisplay(1, Rect{0, 0, 1512, 982});
    displays.addDisplay(2, Rect{1512, 0, 1920, 1080});
    pointer.location = Point{0, 0};
    watch = CursorWatch::make(loop, pointer, displays, [this](Bytes payload) { sent.push_back(payload); });
  }

  platform::fake::FakeLoop loop;
  platform::fake::FakeDisplays displays;
  platform::fake::FakePointerLocation pointer;
  std::vector<Bytes> sent;
  std::shared_ptr<CursorWatch> watch;
};

// On a display the payload is 0x01 and two bytes each for X and Y; off it, the single byte 0x00.
const Bytes topLeft{0x01, 0x00, 0x00, 0x00, 0x00};
const Bytes offDisplay{0x00};

TEST_F(CursorWatchTest, SendsOnePositionPerRequest) {
  watch->start(1);
  loop.advance(1.0);
  EXPECT_TRUE(sent.empty()) << "the viewer has not asked";

  watch->setWantsCursor(true);
  loop.advance(CursorWatch::interval);
  EXPECT_THAT(sent, ElementsAre(topLeft));
  EXPECT_FALSE(watch->wantsCursor());
  EXPECT_EQ(watch->lastCursorPacket(), topLeft);

  pointer.location = Point{756, 491};
  loop.advance(1.0);
  EXPECT_EQ(sent.size(), 1u) << "a moved pointer waits for the next request";
}

TEST_F(CursorWatchTest, SamplesEvery32Milliseconds) {
  watch->start(1);
  // Fixes the time of the next pass at 32 ms from here, so that 31 ms must send nothing and one
  // more must send.
  loop.runUntilIdle();  // the first pass
  watch->setWantsCursor(true);
  loop.advance(0.031);
  EXPECT_TRUE(sent.empty());
  loop.advance(0.001);
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(CursorWatchTest, SamePositionWaitsUntilThePointerMoves) {
  watch->start(1);
  watch->setWantsCursor(true);
  // Covers the first pass and those at 32, 64 and 96 ms.
  loop.advance(0.1);
  ASSERT_EQ(sent.size(), 1u);

  watch->setWantsCursor(true);
  loop.advance(1.0);
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_TRUE(watch->wantsCursor()) << "the request stands until something new is sent";

  pointer.location = Point{1511, 0};
  loop.advance(CursorWatch::interval);
  ASSERT_EQ(sent.size(), 2u);
  // 1511 of 1512 points on a scale of 65535 is 65491.66, rounded to 65492, which is FF D4 with the
  // high byte first.
  EXPECT_EQ(sent[1], (Bytes{0x01, 0xFF, 0xD4, 0x00, 0x00}));  // X = 65492
}

TEST_F(CursorWatchTest, LeavingTheDisplaySendsOffOnce) {
  watch->start(1);
  watch->setWantsCursor(true);
  loop.advance(0.1);

  pointer.location = Point{1600, 10};  // on display 2
  watch->setWantsCursor(true);
  loop.advance(0.1);
  pointer.location = std::nullopt;  // unknown: the same payload as off the display
  watch->setWantsCursor(true);
  loop.advance(0.1);
  // Three requests give two payloads, since the third would repeat the off-display byte and stays
  // waiting.
  EXPECT_THAT(sent, ElementsAre(topLeft, offDisplay));
}

TEST_F(CursorWatchTest, DisplayThatWentAwayCountsAsOffDisplay) {
  displays.displayBounds.erase(1);
  watch->start(1);
  watch->setWantsCursor(true);
  loop.advance(0.1);
  EXPECT_THAT(sent, ElementsAre(offDisplay));
}

TEST_F(CursorWatchTest, WatchesTheDisplayItWasStartedFor) {
  watch->start(2);
  watch->start(1);  // already running: nothing changes
  // The left edge of display 2 lies outside display 1, so a watch that had switched to display 1
  // would send the off-display byte instead.
  pointer.location = Point{1512, 0};
  watch->setWantsCursor(true);
  loop.advance(0.1);
  EXPECT_THAT(sent, ElementsAre(topLeft));
}

TEST_F(CursorWatchTest, StopEndsTheWatchAndForgetsTheLastPayload) {
  watch->start(1);
  watch->setWantsCursor(true);
  loop.advance(0.1);
  ASSERT_EQ(sent.size(), 1u);

  watch->stop();
  EXPECT_FALSE(watch->running());
  EXPECT_FALSE(watch->lastCursorPacket());
  watch->setWantsCursor(true);
  loop.advance(1.0);
  EXPECT_EQ(sent.size(), 1u);
  // No timer may be left behind, or the stopped watch would keep waking the loop.
  EXPECT_EQ(loop.pendingCount(), 0u);

  // After a restart the unchanged position is news again.
  watch->start(1);
  // The request made while the watch was stopped still stands, because stop clears only the last
  // payload.
  loop.advance(0.1);
  EXPECT_THAT(sent, ElementsAre(topLeft, topLeft));
}

TEST_F(CursorWatchTest, ResetAlsoForgetsTheRequest) {
  watch->setWantsCursor(true);
  watch->start(1);
  // Without the dropped request, the second start would send the position on its first pass.
  watch->reset();
  EXPECT_FALSE(watch->wantsCursor());
  watch->start(1);
  loop.advance(1.0);
  EXPECT_TRUE(sent.empty());
}

TEST_F(CursorWatchTest, StopFromTheSenderEndsThePasses) {
  watch = CursorWatch::make(loop, pointer, displays, [this](Bytes payload) {
    sent.push_back(payload);
    // Runs inside the pass that is sending, which must then notice the changed run and not
    // schedule another.
    watch->stop();
  });
  watch->start(1);
  watch->setWantsCursor(true);
  loop.advance(0.1);
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_FALSE(watch->running());
  EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST_F(CursorWatchTest, NothingRunsOnceTheWatchIsGone) {
  watch->start(1);
  watch->setWantsCursor(true);
  // Releases the shared pointer and so destroys the watch, whose destructor cancels the timer;
  // this is not the watch's own reset.
  watch.reset();
  loop.advance(1.0);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(loop.pendingCount(), 0u);
}

}  // namespace
}  // namespace tessline::capture
