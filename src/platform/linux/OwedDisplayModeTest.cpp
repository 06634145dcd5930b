/*
 * Checks that the mode a display owes and its journal stay in step when recording, changing,
 * restoring or settling succeeds or fails. A journal of plain ints in memory and lambdas playing
 * the desktop let each test choose the step that fails. After changes and restores, journal and
 * entry() must hold the same mode or both be empty; settleEarlier() instead works on a journal
 * entry the object itself does not owe.
 */
#include "platform/linux/OwedDisplayMode.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace tessline::platform::desktop {
namespace {

// A journal in memory that can refuse its next records.
struct FakeJournal {
  using Entry = int;
  std::optional<int> stored;
  int refusals = 0;  // how many of the next records fail
  // A refusal leaves `stored` untouched and uses up one count, so with `refusals` at 1 the record
  // after it succeeds.
  bool record(int entry) {
    if (refusals > 0) {
      --refusals;
      return false;
    }
    stored = entry;
    return true;
  }
  std::optional<int> read() const { return stored; }
  void clear() { stored.reset(); }
};

class OwedDisplayModeTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeJournal> journal_ = std::make_shared<FakeJournal>();
  OwedDisplayMode<FakeJournal> owed_{journal_};
};

TEST_F(OwedDisplayModeTest, TheEntryIsKeptBeforeTheChangeAndTheOriginalStaysOwedThroughLaterOnes) {
  std::optional<int> keptDuringChange;
  // The journal is read inside the callback, since after change() returns the order of the two
  // steps no longer shows.
  ASSERT_TRUE(owed_.change(1, [&] {
    keptDuringChange = journal_->stored;
    return true;
  }));
  EXPECT_EQ(keptDuringChange, 1) << "a crash during the change must find it recorded";
  EXPECT_EQ(owed_.entry(), 1);

  ASSERT_TRUE(owed_.change(2, [] { return true; }));
  EXPECT_EQ(owed_.entry(), 2);
  EXPECT_EQ(journal_->stored, 2);
}

TEST_F(OwedDisplayModeTest, AFailedChangeLeavesTheJournalAsItWas) {
  struct Case {
    const char* name;
    bool earlier;        // a change was made before
    int refusals;        // records the journal refuses
    bool changeWorks;
    bool changeRuns;
  };
  const Case cases[] = {
      {"first change refused by the desktop", false, 0, false, true},
      {"first record refused", false, 1, true, false},
      {"later change refused by the desktop", true, 0, false, true},
      {"later record refused once", true, 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto journal = std::make_shared<FakeJournal>();
    OwedDisplayMode<FakeJournal> owed(journal);
    if (c.earlier) {
      ASSERT_TRUE(owed.change(1, [] { return true; }));
    }
    // Set after the earlier change, so that the refusal hits the record of 2; in the last row the
    // record of 1 that change() then makes to put the journal back goes through.
    journal->refusals = c.refusals;
    bool ran = false;
    EXPECT_FALSE(owed.change(2, [&] {
      ran = true;
      return c.changeWorks;
    }));
    EXPECT_EQ(ran, c.changeRuns) << "no record, no change";
    // When the desktop refuses, 2 is already in the journal: change() clears it after a first
    // change and records 1 over it after a later one.
    const std::optional<int> before = c.earlier ? std::optional<int>(1) : std::nullopt;
    EXPECT_EQ(journal->stored, before);
    EXPECT_EQ(owed.entry(), before);
  }
}

TEST_F(OwedDisplayModeTest, TheDebtEndsOnlyWhenPutBackOrForgotten) {
  bool asked = false;
  EXPECT_TRUE(owed_.restore([&](int) {
    asked = true;
    return true;
  })) << "nothing owed";
  EXPECT_FALSE(asked);

  ASSERT_TRUE(owed_.change(1, [] { return true; }));
  // Fails only if restore() really passes 1, the entry owed.
  EXPECT_FALSE(owed_.restore([](int entry) { return entry != 1; }));
  EXPECT_EQ(owed_.entry(), 1) << "a put-back that failed owes it still";
  EXPECT_EQ(journal_->stored, 1);
  EXPECT_TRUE(owed_.restore([](int entry) { return entry == 1; }));
  EXPECT_FALSE(owed_.entry());
  EXPECT_FALSE(journal_->stored);

  ASSERT_TRUE(owed_.change(3, [] { return true; }));
  owed_.forget();
  EXPECT_FALSE(owed_.entry());
  EXPECT_FALSE(journal_->stored);
}

TEST_F(OwedDisplayModeTest, AnEarlierHostsEntryIsSettledBeforeAnythingNewIsOwed) {
  int asked = 0;
  EXPECT_TRUE(owed_.settleEarlier([&](FakeJournal&) {
    ++asked;
    return true;
  }));
  EXPECT_EQ(asked, 0) << "an empty journal needs no settling";

  struct Case {
    const char* name;
    bool answer;  // what the desktop's restorePending says
    bool clears;  // whether it cleared the entry
    bool settled;
  };
  // The last row stays unsettled because settleEarlier() reads the journal again after the
  // callback: the answer was true, but 7 is still there.
  const Case cases[] = {
      {"put back", true, true, true},
      {"could not put it back", false, false, false},
      {"said done but left the entry", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Refilled for each row, since the first one clears it.
    journal_->stored = 7;
    EXPECT_EQ(owed_.settleEarlier([&](FakeJournal& journal) {
      EXPECT_EQ(journal.read(), 7);
      if (c.clears) journal.clear();
      return c.answer;
    }),
              c.settled);
    EXPECT_FALSE(owed_.entry());
  }
}

}  // namespace
}  // namespace tessline::platform::desktop
