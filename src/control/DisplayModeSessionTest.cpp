/*
 * Drives a session against a fake display and checks three things: which sizes are offered and in
 * what order, how modes are described, and who owes what after switches, failures and outside
 * changes. Each test builds a display and a session that share one object, so it can change the
 * mode, make calls fail or invalidate the display behind the session's back. The bookkeeping is
 * checked on both sides, in the session's `appliedID()` and in the fake's record of applied modes,
 * restores and the mode still owed.
 */
#include "control/DisplayModeSession.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/fake/FakeDesktopDisplay.h"

namespace tessline::control {
namespace {

using platform::DesktopMode;
using platform::fake::FakeDesktopDisplay;
using protocol::MacDesktopMode;

constexpr DisplayID kDisplay = 7;

// A mode of `width` × `height` points with `scale` pixels per point.
DesktopMode mode(std::int32_t id, int width, int height, double scale = 1, double refresh = 60) {
  // Pixels come before points: `mode(1, 1512, 982, 2, 120)` is 3024 × 1964 pixels for 1512 × 982
  // points at 120 Hz.
  return {id, static_cast<int>(width * scale), static_cast<int>(height * scale), double(width), double(height),
          refresh};
}

// Keeps the order, so comparing identifiers also checks the order of the offer.
std::vector<std::int32_t> ids(const std::vector<MacDesktopMode>& modes) {
  std::vector<std::int32_t> result;
  for (const auto& m : modes) result.push_back(m.id);
  return result;
}

// The session is optional because `makeSession` may refuse; tests that expect one assert it before
// use or rely on a display known to be readable.
struct Fixture {
  std::shared_ptr<FakeDesktopDisplay> display;
  std::optional<DisplayModeSession> session;
};

// A display in the mode `current` (the first of `modes` unless told otherwise) and its session.
Fixture sessionOn(std::vector<DesktopMode> modes, std::int32_t current, bool quarterTurn = false) {
  Fixture f;
  f.display = std::make_shared<FakeDesktopDisplay>(kDisplay, std::move(modes), current, quarterTurn);
  f.session = DisplayModeSession::makeSession(f.display);
  return f;
}

// The laptop panel of the examples: 1512 × 982 points at 2× and 120 Hz (aspect ≈ 1.5397).
const DesktopMode kLaptop = mode(1, 1512, 982, 2, 120);

TEST(DisplayModeSession, OffersOnlySmallerSizesOfTheSameAspectAndLargerOnesInHighResolution) {
  struct Case {
    const char* name;
    DesktopMode candidate;
    bool offered;
  };
  // Two rows straddle the 0.035 tolerance: 1274 / 800 = 1.5925 is 1.0343 times the original's
  // ratio and passes, 1276 / 800 = 1.595 is 1.0359 times and fails. The 739 × 480 row shows that
  // the minimum edge itself is allowed.
  const Case cases[] = {
      {"1280 x 832, ratio 1.5385", mode(2, 1280, 832), true},
      {"1280 x 800, ratio 1.6", mode(2, 1280, 800), false},
      {"720 x 468, right ratio but under 480", mode(2, 720, 468), false},
      {"739 x 480, right ratio, height exactly 480", mode(2, 739, 480), true},
      {"1274 x 800, 3.43 % off", mode(2, 1274, 800), true},
      {"1276 x 800, 3.59 % off", mode(2, 1276, 800), false},
      {"narrower but taller", mode(2, 1400, 1000), false},
      {"same width, shorter", mode(2, 1512, 900, 2), false},
      {"larger, low resolution", mode(2, 1800, 1169), false},
      {"larger, high resolution", mode(2, 1800, 1169, 2), true},
      {"wider, same height, high resolution", mode(2, 1600, 982, 2), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f = sessionOn({kLaptop, c.candidate}, kLaptop.id);
    ASSERT_TRUE(f.session);
    // The offer runs from narrow to wide, so a narrower candidate stands before the original and a
    // wider one after it.
    const std::vector<std::int32_t> expected =
        c.offered ? (c.candidate.width < kLaptop.width ? std::vector<std::int32_t>{2, 1} : std::vector<std::int32_t>{1, 2})
                  : std::vector<std::int32_t>{1};
    EXPECT_EQ(ids(f.session->offeredModes()), expected);
  }
}

TEST(DisplayModeSession, KeepsOneModePerWidthByScaleThenRefreshThenIdentifier) {
  struct Case {
    const char* name;
    double originalRefresh;
    DesktopMode a, b;
    std::int32_t winner;
  };
  // The first two rows give the lower scale the perfect refresh rate, so they pass only if scale
  // is compared first. In the tie row, 120 and 60 Hz are both 30 away from 90, and the higher
  // identifier is listed first to show that list order does not decide.
  const Case cases[] = {
      {"scale 2 beats scale 1", 120, mode(10, 1280, 832, 1, 120), mode(11, 1280, 832, 2, 60), 11},
      {"scale 2 beats scale 1, listed first", 120, mode(10, 1280, 832, 2, 60), mode(11, 1280, 832, 1, 120), 10},
      {"120 Hz nearer to 120 Hz", 120, mode(10, 1280, 832, 2, 60), mode(11, 1280, 832, 2, 120), 11},
      {"60 Hz nearer to 50 Hz", 50, mode(10, 1280, 832, 2, 120), mode(11, 1280, 832, 2, 60), 11},
      {"equal distance: lower identifier", 90, mode(11, 1280, 832, 2, 120), mode(10, 1280, 832, 2, 60), 10},
      // One width, two heights of the right ratio: still one entry.
      {"one per width, not per size", 120, mode(10, 1280, 831, 2, 120), mode(11, 1280, 832, 1, 120), 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the refresh rate varies between rows, because closeness is measured from the original's
    // rate.
    const DesktopMode original = mode(1, 1512, 982, 2, c.originalRefresh);
    Fixture f = sessionOn({original, c.a, c.b}, original.id);
    EXPECT_EQ(ids(f.session->offeredModes()), (std::vector<std::int32_t>{c.winner, 1}));
  }
}

TEST(DisplayModeSession, ReducesMoreThanFiveSmallerSizesToThoseNearestTheTargetEdges) {
  const DesktopMode original = mode(1, 2880, 1800, 2);
  // Both qualify as larger high-resolution sizes, but only the narrower, 90, may appear in the
  // results.
  const DesktopMode larger = mode(90, 3360, 2100, 2), largest = mode(91, 3840, 2400, 2);
  struct Case {
    const char* name;
    std::vector<DesktopMode> smaller;
    std::vector<std::int32_t> expected;
  };
  // The first row is listed out of order to show the sorting by width. In the second, the target
  // 960 takes 1024 (64 away) and the other four targets find exact matches, so 1280 and 1680 drop
  // out. In the third, 1440 takes 1280, which is 160 away, while 768 to 880 are nearest to no
  // target.
  const Case cases[] = {
      {"five: all kept",
       {mode(24, 1680, 1050), mode(20, 1024, 640), mode(22, 1280, 800), mode(21, 1152, 720), mode(23, 1440, 900)},
       {20, 21, 22, 23, 24, 1, 90}},
      {"seven: one per target",
       {mode(20, 1024, 640), mode(21, 1152, 720), mode(22, 1280, 800), mode(23, 1440, 900), mode(24, 1680, 1050),
        mode(25, 1920, 1200), mode(26, 2560, 1600)},
       {20, 21, 23, 25, 26, 1, 90}},
      // 1152 is as near to 1024 as to 1280 and 1920 as near to 1280 as to 2560: the earlier wins,
      // so three entries serve five targets.
      {"seven: some nearest to two targets",
       {mode(20, 768, 480), mode(21, 800, 500), mode(22, 840, 525), mode(23, 880, 550), mode(24, 1024, 640),
        mode(25, 1280, 800), mode(26, 2560, 1600)},
       {24, 25, 26, 1, 90}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The largest mode comes first, so picking the next larger one must rest on width, not on list
    // order.
    std::vector<DesktopMode> modes{largest, original, larger};
    modes.insert(modes.end(), c.smaller.begin(), c.smaller.end());
    Fixture f = sessionOn(modes, original.id);
    EXPECT_EQ(ids(f.session->offeredModes()), c.expected);
  }
}

TEST(DisplayModeSession, AlwaysOffersTheOriginalEvenWhenItIsNoCandidate) {
  // The current mode is one the display does not list (interlaced, say), and nothing else fits.
  Fixture f = sessionOn({mode(2, 1280, 800), mode(3, 1024, 768)}, 1);
  // Makes mode 1 readable as the current one. The session built by `sessionOn` came before this,
  // so the next line makes a new one.
  f.display->hiddenModes = {kLaptop};
  f.session = DisplayModeSession::makeSession(f.display);
  ASSERT_TRUE(f.session);
  // Neither listed mode fits 1.5397: 1280 × 800 has ratio 1.6 and 1024 × 768 has 1.333, both
  // beyond the tolerance.
  EXPECT_EQ(f.session->offeredModes(), (std::vector<MacDesktopMode>{{1, 1512, 982, true}}));
}

TEST(DisplayModeSession, DescribesModesInPointsWithScaleAndHighResolution) {
  Fixture f = sessionOn({mode(1, 1920, 1080, 1), mode(2, 1280, 720, 2), mode(3, 1600, 900, 1.5)}, 1);
  const auto candidates = f.session->candidateModes();
  ASSERT_EQ(candidates.size(), 3u);
  EXPECT_EQ(candidates[0], (DisplayModeSession::Mode{{1, 1920, 1080, false}, 60, 1}));
  EXPECT_EQ(candidates[1], (DisplayModeSession::Mode{{2, 1280, 720, true}, 60, 2}));
  EXPECT_EQ(candidates[2].scale, 1.5);
  // Any scale above 1 counts as high resolution, not just 2.
  EXPECT_TRUE(candidates[2].option.hiDPI);
  // A point width under 2 counts as 1.
  EXPECT_EQ(DisplayModeSession::modeOf({4, 3, 3, 1, 1, 0}, false).scale, 3);
}

TEST(DisplayModeSession, SwapsSizesOfADisplayTurnedAQuarter) {
  Fixture f = sessionOn({mode(1, 1920, 1080, 1), mode(2, 1280, 720, 1), mode(3, 1280, 800, 1)}, 1, true);
  ASSERT_TRUE(f.session);
  EXPECT_EQ(f.session->original().option, (MacDesktopMode{1, 1080, 1920, false}));
  EXPECT_EQ(f.session->currentMode()->option, (MacDesktopMode{1, 1080, 1920, false}));
  // Turned, the original's ratio is 1080 / 1920 = 0.5625. Mode 2 becomes 720 × 1280 with the same
  // ratio; mode 3 becomes 800 × 1280, or 0.625, which is 11 % off and left out.
  EXPECT_EQ(f.session->offeredModes(), (std::vector<MacDesktopMode>{{2, 720, 1280, false}, {1, 1080, 1920, false}}));
}

TEST(DisplayModeSession, NeedsAValidDisplayWithAReadableMode) {
  EXPECT_FALSE(DisplayModeSession::makeSession(nullptr));
  // Identifier 99 is in no listed mode, so the display is valid but its current mode cannot be
  // read.
  auto unreadable = std::make_shared<FakeDesktopDisplay>(kDisplay, std::vector<DesktopMode>{kLaptop}, 99);
  EXPECT_FALSE(DisplayModeSession::makeSession(unreadable));
  auto invalid = std::make_shared<FakeDesktopDisplay>(kDisplay, std::vector<DesktopMode>{kLaptop}, 1);
  invalid->isValid = false;
  EXPECT_FALSE(DisplayModeSession::makeSession(invalid));

  Fixture f = sessionOn({kLaptop}, 1);
  ASSERT_TRUE(f.session);
  EXPECT_EQ(f.session->display(), kDisplay);
  EXPECT_EQ(f.session->original().option.id, 1);
  EXPECT_FALSE(f.session->appliedID());
}

const DesktopMode kSmall = mode(2, 1280, 832, 2, 120);
const DesktopMode kSmaller = mode(3, 1024, 665, 2, 120);
// Shares its width with `kSmall` but has ratio 1.6, so it fails the aspect test before the choice
// per width and cannot displace it.
const DesktopMode kUnoffered = mode(4, 1280, 800, 2, 120);
// Low resolution is no obstacle for a size smaller than the original; as an outside choice it also
// differs from the laptop mode in scale and refresh.
const DesktopMode kOther = mode(5, 1440, 935, 1, 60);

Fixture laptopSession() { return sessionOn({kLaptop, kSmall, kSmaller, kUnoffered, kOther}, kLaptop.id); }

TEST(DisplayModeSession, AppliesAnOfferedModeAndReturnsToTheOriginal) {
  Fixture f = laptopSession();
  EXPECT_TRUE(f.session->apply(kSmall.id));
  EXPECT_EQ(f.display->currentID(), kSmall.id);
  EXPECT_EQ(f.session->appliedID(), kSmall.id);
  // By width this is 1024, 1280, 1440, 1512. Had the list followed the applied 1280 × 832, mode 2
  // would stand in the original's place and 5 could not appear.
  EXPECT_EQ(ids(f.session->offeredModes()), (std::vector<std::int32_t>{3, 2, 5, 1})) << "computed from the original";

  EXPECT_TRUE(f.session->apply(kSmaller.id));
  EXPECT_EQ(f.session->appliedID(), kSmaller.id);
  EXPECT_EQ(f.display->owed(), kLaptop.id) << "the first change's original is what is owed";

  // Choosing the original goes through the display's own undo rather than a plain switch, which is
  // why nothing is owed afterwards.
  EXPECT_TRUE(f.session->apply(kLaptop.id));
  EXPECT_EQ(f.display->currentID(), kLaptop.id);
  EXPECT_FALSE(f.session->appliedID());
  EXPECT_FALSE(f.display->owed());
}

TEST(DisplayModeSession, RefusesModesNotOfferedAndChangesNothingForTheCurrentOne) {
  Fixture f = laptopSession();
  EXPECT_FALSE(f.session->apply(kUnoffered.id));
  EXPECT_FALSE(f.session->apply(1234));
  EXPECT_TRUE(f.session->apply(kLaptop.id)) << "already in that mode";
  // The successful call for the current mode must not reach the display either: no switch and no
  // restore is recorded.
  EXPECT_TRUE(f.display->applied.empty());
  EXPECT_EQ(f.display->restores, 0);
  EXPECT_EQ(f.display->currentID(), kLaptop.id);

  ASSERT_TRUE(f.session->apply(kSmall.id));
  EXPECT_TRUE(f.session->apply(kSmall.id));
  // One entry for two calls: the second returned true without switching again.
  EXPECT_EQ(f.display->applied, (std::vector<std::int32_t>{kSmall.id}));
}

TEST(DisplayModeSession, AFailedApplyLeavesTheBookkeepingAsItWas) {
  Fixture f = laptopSession();
  f.display->failingModes = {kSmaller.id};
  EXPECT_FALSE(f.session->apply(kSmaller.id));
  EXPECT_FALSE(f.session->appliedID());
  // The same failure is tried again with a change outstanding: the earlier applied mode must stay
  // on record, or the session could no longer undo it.
  ASSERT_TRUE(f.session->apply(kSmall.id));
  EXPECT_FALSE(f.session->apply(kSmaller.id));
  EXPECT_EQ(f.session->appliedID(), kSmall.id);
  EXPECT_EQ(f.display->currentID(), kSmall.id);
}

TEST(DisplayModeSession, RestorePutsTheOriginalBackOnce) {
  Fixture f = laptopSession();
  EXPECT_TRUE(f.session->restore()) << "nothing applied";
  EXPECT_EQ(f.display->restores, 0);

  ASSERT_TRUE(f.session->apply(kSmall.id));
  EXPECT_TRUE(f.session->restore());
  EXPECT_EQ(f.display->currentID(), kLaptop.id);
  EXPECT_FALSE(f.session->appliedID());
  // Nothing is outstanding now, so this succeeds without a device call and the restore count stays
  // at 1.
  EXPECT_TRUE(f.session->restore());
  EXPECT_EQ(f.display->restores, 1);
}

TEST(DisplayModeSession, AFailedRestoreStaysOwedUntilItSucceeds) {
  Fixture f = laptopSession();
  ASSERT_TRUE(f.session->apply(kSmall.id));
  // Two separate failures follow, a refusal and an invalid display. `appliedID()` has to survive
  // both, since it is what lets the last call try again.
  f.display->failRestore = true;
  EXPECT_FALSE(f.session->restore());
  EXPECT_EQ(f.session->appliedID(), kSmall.id);
  f.display->failRestore = false;
  f.display->isValid = false;
  EXPECT_FALSE(f.session->restore()) << "invalid display";
  EXPECT_EQ(f.session->appliedID(), kSmall.id);
  f.display->isValid = true;
  EXPECT_TRUE(f.session->restore());
  EXPECT_EQ(f.display->currentID(), kLaptop.id);
}

TEST(DisplayModeSession, RestoreAfterTheUserChangedTheModeLeavesTheUsersChoice) {
  Fixture f = laptopSession();
  ASSERT_TRUE(f.session->apply(kSmall.id));
  // The session still expects mode 2 while the display is in mode 5, so `restore` takes the branch
  // that forgets the original instead of undoing.
  f.display->changeFromOutside(kOther.id);
  EXPECT_TRUE(f.session->restore());
  EXPECT_EQ(f.display->currentID(), kOther.id);
  EXPECT_FALSE(f.session->appliedID());
  EXPECT_EQ(f.display->restores, 0);
  EXPECT_FALSE(f.display->owed()) << "a crash now must not undo the user's choice";
}

TEST(DisplayModeSession, AdoptsAModeTheUserChoseAsTheNewOriginal) {
  Fixture f = laptopSession();
  ASSERT_TRUE(f.session->apply(kSmall.id));
  f.display->changeFromOutside(kOther.id);
  f.session->adoptOutsideChange();
  EXPECT_EQ(f.session->original().option.id, kOther.id);
  EXPECT_FALSE(f.session->appliedID());
  // Offered sizes now follow the new original: the old one is the next larger high-resolution
  // size.
  EXPECT_EQ(ids(f.session->offeredModes()), (std::vector<std::int32_t>{3, 2, 5, 1}));

  // The next change owes the user's mode, and the end of the session returns to it.
  ASSERT_TRUE(f.session->apply(kSmaller.id));
  EXPECT_EQ(f.display->owed(), kOther.id);
  EXPECT_TRUE(f.session->restore());
  EXPECT_EQ(f.display->currentID(), kOther.id);
}

TEST(DisplayModeSession, ApplyAdoptsAnOutsideChangeFirst) {
  Fixture f = laptopSession();
  // Nothing has been applied yet, so the expected mode is the original itself; `apply` must notice
  // the difference without a separate call to `adoptOutsideChange`.
  f.display->changeFromOutside(kOther.id);
  EXPECT_TRUE(f.session->apply(kSmall.id));
  EXPECT_EQ(f.session->original().option.id, kOther.id);
  EXPECT_EQ(f.display->owed(), kOther.id);
  EXPECT_TRUE(f.session->restore());
  EXPECT_EQ(f.display->currentID(), kOther.id);
}

TEST(DisplayModeSession, AnInvalidDisplayListsNothingAndChangesNothing) {
  Fixture f = laptopSession();
  ASSERT_TRUE(f.session->apply(kSmall.id));
  f.display->isValid = false;
  EXPECT_TRUE(f.session->offeredModes().empty());
  EXPECT_FALSE(f.session->currentMode());
  EXPECT_FALSE(f.session->apply(kSmaller.id));
  // Called with the mode unreadable: it has to return before comparing identifiers, or the owed
  // change would be dropped.
  f.session->adoptOutsideChange();
  EXPECT_EQ(f.session->appliedID(), kSmall.id) << "an unreadable mode is no outside change";
  EXPECT_FALSE(f.session->restore());
}

}  // namespace
}  // namespace tessline::control
