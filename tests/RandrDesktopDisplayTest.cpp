// Desktop sizes on a real X server that can change them: Xvfb cannot, so this suite starts its
// own headless Xorg with the dummy driver (as root, XorgDummySuite.h).

// GoogleTest before Xlib, whose macros (None, Bool, …) would break it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/DisplayModeJournal.h"
#include "platform/linux/DisplayModeRestoreGuard.h"
#include "platform/linux/RandrDesktopDisplay.h"
#include "platform/linux/RandrDesktopDisplays.h"
#include "platform/linux/X11Displays.h"
#include "XorgDummySuite.h"

namespace tessline::platform::desktop {
namespace {

namespace fs = std::filesystem;


// One mode line of `xrandr --verbose` for an output.
struct ListedMode {
  // The XID that xrandr prints in hex. The tests cast it to std::int32_t to compare it with the
  // display's own mode ids.
  std::uint32_t id = 0;
  int width = 0, height = 0;
  double refresh = 0;
  bool interlaced = false, doubleScan = false, current = false;
};

// A snapshot from one run of xrandr. It does not follow later changes, so the tests call listing()
// again after each mode switch.
struct Listing {
  int screenWidth = 0, screenHeight = 0;
  std::vector<ListedMode> modes;
  // Empty when no mode carries the current mark, as when the output is off.
  std::optional<ListedMode> current() const {
    for (const auto& mode : modes)
      if (mode.current) return mode;
    return std::nullopt;
  }
};

// Tests change the mode through RandrDesktopDisplay and check the result with xrandr, a separate
// client of the same server. The journal is shared with the displays that openDummy0() makes, so a
// test can read what a display recorded as owed.
class RandrDesktopDisplayTest : public tessline::testing::XorgDummySuite {
 protected:
  void SetUp() override {
    XorgDummySuite::SetUp();
    // A skip or fatal failure in the base only returns from the base's SetUp, so it has to be
    // checked here before server_ is used.
    if (IsSkipped() || HasFatalFailure()) return;
    connection_ = XOpenDisplay(server_->name().c_str());
    ASSERT_TRUE(connection_);
    // A display's id is the atom of its output name. False lets the server create the atom if
    // nobody has interned that name yet.
    dummy0_ = static_cast<DisplayID>(XInternAtom(connection_, "DUMMY0", False));
    // Every restore in this suite is measured against this 1920 pixel wide starting mode.
    ASSERT_EQ(listing().current()->width, 1920);
    // The process id keeps test runs side by side from sharing a journal. The file gets a
    // directory of its own, which TearDown removes whole.
    journalPath_ = fs::temp_directory_path() / ("tessline-journal-" + std::to_string(getpid())) / "display-mode";
    journal_ = std::make_shared<DisplayModeJournal>(journalPath_.string());
  }
  // Also runs after a skipped or failed SetUp, so the connection may still be null and the
  // journal's directory may not exist; the error_code overload keeps that from throwing.
  void TearDown() override {
    if (connection_) XCloseDisplay(connection_);
    std::error_code ignored;
    fs::remove_all(journalPath_.parent_path(), ignored);
  }

  // What xrandr reports for DUMMY0 and the screen.
  Listing listing() const {
    // Walks the output line by line. A header line starts a new mode, and the h: and v: lines
    // after it fill in the size and refresh of that last mode.
    Listing result;
    std::istringstream lines(xrandr("--verbose"));
    const std::regex screen(R"(^Screen 0: .*current (\d+) x (\d+),)");
    // Group 1 is the hex id and group 2 the rest of the line with the flags. A header with (0x4a)
    // 148.500MHz +HSync *current gives the id 74 and a mode in use.
    const std::regex header(R"(^  \S+ \(0x([0-9a-f]+)\) [\d.]+MHz(.*)$)");
    const std::regex horizontal(R"(^\s+h: width\s+(\d+))");
    // The clock on the v: line is the refresh rate in Hz, unlike the pixel clock in MHz on the
    // header line.
    const std::regex vertical(R"(^\s+v: height\s+(\d+).*clock\s+([\d.]+)Hz)");
    std::string line;
    bool inDummy0 = false;
    std::smatch match;
    while (std::getline(lines, line)) {
      if (std::regex_search(line, match, screen)) {
        result.screenWidth = std::stoi(match[1]);
        result.screenHeight = std::stoi(match[2]);
      }
      // Sections start in the first column and their details are indented, so each unindented line
      // decides anew whether DUMMY0's section is being read. The space after the name keeps a
      // longer name with the same beginning out.
      if (!line.empty() && line[0] != ' ' && line[0] != '\t') inDummy0 = line.rfind("DUMMY0 ", 0) == 0;
      // The screen line belongs to no output, so it has to be matched before this skip.
      if (!inDummy0) continue;
      if (std::regex_search(line, match, header)) {
        ListedMode mode;
        mode.id = static_cast<std::uint32_t>(std::stoul(match[1], nullptr, 16));
        const std::string flags = match[2];
        mode.interlaced = flags.find("Interlace") != std::string::npos;
        mode.doubleScan = flags.find("DoubleScan") != std::string::npos;
        mode.current = flags.find("*current") != std::string::npos;
        result.modes.push_back(mode);
      } else if (!result.modes.empty() && std::regex_search(line, match, horizontal)) {
        // The check for an empty list comes first because back() needs a mode to fill in.
        result.modes.back().width = std::stoi(match[1]);
      } else if (!result.modes.empty() && std::regex_search(line, match, vertical)) {
        result.modes.back().height = std::stoi(match[1]);
        result.modes.back().refresh = std::stod(match[2]);
      }
    }
    return result;
  }

  // The first progressive, single-scan mode of that size, from a fresh run of xrandr, or nothing
  // if the output has none.
  std::optional<ListedMode> listed(int width, int height) const {
    // Binding the loop's range to the member keeps the whole temporary Listing alive until the
    // loop ends.
    for (const auto& mode : listing().modes)
      if (mode.width == width && mode.height == height && !mode.interlaced && !mode.doubleScan) return mode;
    return std::nullopt;
  }

  // Each call opens a new display object, but all of them write to the fixture's journal.
  std::shared_ptr<RandrDesktopDisplay> openDummy0() const {
    return RandrDesktopDisplay::open(server_->name(), dummy0_, journal_);
  }

  ::Display* connection_ = nullptr;
  DisplayID dummy0_ = 0;
  fs::path journalPath_;
  std::shared_ptr<DisplayModeJournal> journal_;
};

TEST_F(RandrDesktopDisplayTest, ListsTheModesXrandrReports) {
  // An interlaced and a double-scan mode that the output offers but the desktop must not use.
  xrandr("--newmode tessline-i 74.25 1920 2008 2052 2200 1080 1084 1094 1125 interlace +hsync +vsync");
  // --newmode only makes the mode known to the server; the output offers it once it has been
  // added.
  xrandr("--addmode DUMMY0 tessline-i");
  xrandr("--newmode tessline-d 25.175 640 656 752 800 480 490 492 525 doublescan");
  xrandr("--addmode DUMMY0 tessline-d");

  const auto display = openDummy0();
  ASSERT_TRUE(display);
  EXPECT_TRUE(display->valid());
  EXPECT_FALSE(display->quarterTurn());
  EXPECT_EQ(display->display(), dummy0_);
  EXPECT_EQ(display->identity(), "output:DUMMY0") << "the dummy output has no EDID";

  // Inside its own initializer the name already means the new variable, so the method needs
  // this->.
  const Listing listing = this->listing();
  std::vector<ListedMode> usable;
  for (const auto& mode : listing.modes)
    if (!mode.interlaced && !mode.doubleScan) usable.push_back(mode);
  // A lower bound, so that the comparison below cannot pass on an empty or nearly empty list.
  ASSERT_GE(usable.size(), 20u);
  ASSERT_GE(listing.modes.size(), usable.size() + 2) << "the two added modes are listed";

  const auto candidates = display->candidateModes();
  // With equal counts and each usable id found below, no interlaced or double-scan mode can be
  // among the candidates.
  ASSERT_EQ(candidates.size(), usable.size());
  for (const auto& expected : usable) {
    SCOPED_TRACE(std::to_string(expected.width) + "x" + std::to_string(expected.height));
    // Matched by id because several modes may share a size and differ only in refresh.
    const auto found = std::find_if(candidates.begin(), candidates.end(),
                                    [&](const auto& m) { return m.id == static_cast<std::int32_t>(expected.id); });
    ASSERT_NE(found, candidates.end());
    EXPECT_EQ(found->pixelWidth, expected.width);
    EXPECT_EQ(found->pixelHeight, expected.height);
    EXPECT_EQ(found->width, expected.width) << "one point per pixel without a declared scale";
    EXPECT_EQ(found->height, expected.height);
    // The tolerance covers xrandr's rounding to two decimals.
    EXPECT_NEAR(found->refresh, expected.refresh, 0.1);
  }

  const auto current = display->currentMode();
  ASSERT_TRUE(current);
  EXPECT_EQ(static_cast<std::uint32_t>(current->id), listing.current()->id);
  EXPECT_EQ(current->pixelWidth, 1920);
  EXPECT_NEAR(current->refresh, listing.current()->refresh, 0.1);

  // The refresh of a double-scan or interlaced mode in use follows the same timings as xrandr's.
  xrandr("--output DUMMY0 --mode tessline-i");
  const auto interlaced = this->listing().current();
  // The added mode is 1920x1080 like the one before it, so the flag and not the size shows that
  // the switch happened.
  ASSERT_TRUE(interlaced && interlaced->interlaced);
  const auto reopened = openDummy0();
  ASSERT_TRUE(reopened);
  // 74.25 MHz over 2200 x 1125 is 30 frames a second, which interlacing turns into 60 fields. A
  // refresh computed without the flag would miss xrandr's figure by 30.
  EXPECT_NEAR(reopened->currentMode()->refresh, interlaced->refresh, 0.1);
  EXPECT_EQ(reopened->currentMode()->id, static_cast<std::int32_t>(interlaced->id));
}

TEST_F(RandrDesktopDisplayTest, AppliesAModeThatXrandrAndTheDisplaysListSee) {
  const auto display = openDummy0();
  ASSERT_TRUE(display);
  const auto small = listed(1280, 720);
  ASSERT_TRUE(small);
  ASSERT_TRUE(display->applyMode(static_cast<std::int32_t>(small->id)));

  Listing after = listing();
  EXPECT_EQ(after.current()->id, small->id);
  EXPECT_EQ(after.screenWidth, 1280) << "the screen shrinks with its only output";
  EXPECT_EQ(after.screenHeight, 720);
  EXPECT_EQ(display->currentMode()->id, static_cast<std::int32_t>(small->id));
  // Kept open to the end of the test, so the check after the restore also shows that this list
  // notices a change made by another connection.
  const auto displays = X11Displays::open(server_->name());
  ASSERT_TRUE(displays);
  EXPECT_EQ(displays->currentMode(dummy0_), (Displays::Mode{1280, 720, 1280, 720}));
  EXPECT_EQ(displays->bounds(dummy0_), (Rect{0, 0, 1280, 720}));

  const auto entry = journal_->read();
  ASSERT_TRUE(entry) << "owed before the host could crash";
  EXPECT_EQ(entry->output, "DUMMY0");
  EXPECT_EQ(entry->originalWidth, 1920);
  EXPECT_EQ(entry->appliedMode, small->id);

  // Larger than the screen: it must grow before the CRTC can take the mode.
  const auto large = listed(2048, 1536);
  ASSERT_TRUE(large);
  ASSERT_TRUE(display->applyMode(static_cast<std::int32_t>(large->id)));
  after = listing();
  EXPECT_EQ(after.current()->id, large->id);
  EXPECT_EQ(after.screenWidth, 2048);
  EXPECT_EQ(after.screenHeight, 1536);
  // Only the applied mode moves on with the second change. Had the original been overwritten too,
  // the restore below would stop at 1280x720 instead of 1920x1080.
  EXPECT_EQ(journal_->read()->originalWidth, 1920) << "the first change's original stays owed";
  EXPECT_EQ(journal_->read()->appliedMode, large->id);

  ASSERT_TRUE(display->restoreOriginal());
  after = listing();
  EXPECT_EQ(after.current()->width, 1920);
  EXPECT_EQ(after.current()->height, 1080);
  EXPECT_EQ(after.screenWidth, 1920);
  EXPECT_EQ(after.screenHeight, 1080);
  EXPECT_EQ(displays->currentMode(dummy0_), (Displays::Mode{1920, 1080, 1920, 1080}));
  EXPECT_FALSE(journal_->read());
  EXPECT_TRUE(display->restoreOriginal()) << "nothing owed any more";
}

TEST_F(RandrDesktopDisplayTest, RefusesModesThatAreNotTheOutputs) {
  const auto display = openDummy0();
  ASSERT_TRUE(display);
  xrandr("--newmode tessline-unused 60 1000 1010 1020 1030 600 610 620 630");  // not added to DUMMY0
  const std::string created = xrandr("--verbose");
  std::smatch match;
  // The id of a mode the server does know, so the refusal has to come from the output's own list.
  ASSERT_TRUE(std::regex_search(created, match, std::regex(R"(tessline-unused \(0x([0-9a-f]+)\))")));
  EXPECT_FALSE(display->applyMode(static_cast<std::int32_t>(std::stoul(match[1], nullptr, 16))));
  // A made-up id that still fits a positive std::int32_t.
  EXPECT_FALSE(display->applyMode(0x7ffffff0));
  EXPECT_EQ(listing().current()->width, 1920);
  EXPECT_FALSE(journal_->read()) << "nothing was changed, nothing is owed";
}

TEST_F(RandrDesktopDisplayTest, RestoresAfterACrashFromTheJournal) {
  const auto small = listed(1600, 900);
  ASSERT_TRUE(small);
  {
    const auto display = openDummy0();
    ASSERT_TRUE(display);
    ASSERT_TRUE(display->applyMode(static_cast<std::int32_t>(small->id)));
  }  // gone without a restore, as with a crash
  EXPECT_EQ(listing().current()->id, small->id);

  // A new journal object on the same path: as after a restart, only the file carries over what is
  // owed.
  RandrDesktopDisplays next(server_->name(), std::make_shared<DisplayModeJournal>(journalPath_.string()));
  EXPECT_TRUE(next.restorePending());
  const Listing after = listing();
  EXPECT_EQ(after.current()->width, 1920);
  EXPECT_EQ(after.screenWidth, 1920);
  // Read through the fixture's journal object, not the one that did the restore, so the removal
  // has to be visible in the file.
  EXPECT_FALSE(journal_->read());
  EXPECT_TRUE(next.restorePending()) << "nothing left to do";
}

TEST_F(RandrDesktopDisplayTest, TheApplicationsGuardRestoresOnTheWayOut) {
  const auto displays = std::make_shared<RandrDesktopDisplays>(server_->name(), journal_);
  const auto small = listed(1600, 900);
  ASSERT_TRUE(small);
  {
    DisplayModeRestoreGuard guard(displays);
    // The display object is gone at the end of this statement, so the guard has to restore without
    // it when the scope ends.
    ASSERT_TRUE(displays->open(dummy0_)->applyMode(static_cast<std::int32_t>(small->id)));
    EXPECT_EQ(listing().current()->id, small->id);
  }
  EXPECT_EQ(listing().current()->width, 1920);
  EXPECT_FALSE(journal_->read());
}

TEST_F(RandrDesktopDisplayTest, LeavesAModeTheUserChoseAfterTheCrash) {
  const auto small = listed(1600, 900);
  ASSERT_TRUE(small);
  ASSERT_TRUE(openDummy0()->applyMode(static_cast<std::int32_t>(small->id)));
  xrandr("--output DUMMY0 --mode 1280x720");
  // The current 1280x720 is not the 1600x900 the journal says was applied, so the mode stays and
  // the entry is dropped. True here means that nothing is owed any longer, not that a mode was
  // changed.
  EXPECT_TRUE(RandrDesktopDisplay::restorePending(*journal_));
  EXPECT_EQ(listing().current()->width, 1280);
  EXPECT_FALSE(journal_->read());
}

TEST_F(RandrDesktopDisplayTest, ForgettingLeavesTheDisplayAndOwesNothing) {
  const auto display = openDummy0();
  ASSERT_TRUE(display);
  const auto small = listed(1280, 720);
  ASSERT_TRUE(display->applyMode(static_cast<std::int32_t>(small->id)));
  display->forgetOriginal();
  EXPECT_FALSE(journal_->read());
  EXPECT_EQ(listing().current()->width, 1280);
  // With no entry left this succeeds without touching the mode.
  EXPECT_TRUE(display->restoreOriginal());
  EXPECT_EQ(listing().current()->width, 1280) << "nothing was owed";
}

TEST_F(RandrDesktopDisplayTest, ADisplayThatWasSwitchedOffIsInvalidUntilItReturns) {
  const auto display = openDummy0();
  ASSERT_TRUE(display);
  const auto small = listed(1280, 720);
  ASSERT_TRUE(small);
  ASSERT_TRUE(display->applyMode(static_cast<std::int32_t>(small->id)));
  xrandr("--output DUMMY0 --off");
  EXPECT_FALSE(display->valid());
  EXPECT_FALSE(display->currentMode());
  EXPECT_TRUE(display->candidateModes().empty());
  EXPECT_FALSE(display->applyMode(static_cast<std::int32_t>(small->id)));
  // A restore that cannot be carried out fails and keeps its entry, so that a later attempt can
  // still succeed.
  EXPECT_FALSE(display->restoreOriginal());
  EXPECT_TRUE(journal_->read()) << "still owed";
  EXPECT_FALSE(openDummy0()) << "no monitor shows it";

  // The output comes back at the size the test applied, not at one that would count as the user's
  // own choice.
  xrandr("--output DUMMY0 --mode 1280x720");
  // The same object recovers without being reopened.
  EXPECT_TRUE(display->valid());
  EXPECT_TRUE(display->restoreOriginal());
  EXPECT_EQ(listing().current()->width, 1920);
  EXPECT_FALSE(journal_->read());
}

TEST_F(RandrDesktopDisplayTest, WithoutAJournalNothingChanges) {
  const auto display = RandrDesktopDisplay::open(server_->name(), dummy0_, std::make_shared<DisplayModeJournal>(""));
  ASSERT_TRUE(display);
  const auto small = listed(1280, 720);
  ASSERT_TRUE(small);
  // The mode is one the output offers and other tests apply, so the journal is what makes the
  // difference here.
  EXPECT_FALSE(display->applyMode(static_cast<std::int32_t>(small->id)));
  EXPECT_EQ(listing().current()->width, 1920);
}

}  // namespace
}  // namespace tessline::platform::desktop
