/*
 * Holds three display-mode journals to their exact bytes on disk and to refusing what they cannot
 * read or write faithfully. One struct per journal supplies the bytes, the equal entry and a list
 * of damages, and the typed fixture runs the same tests over each in a temporary folder. Journal
 * objects are made afresh for each call, so a result can pass from one to the next only through
 * the file. Two tests change process-wide settings, the environment or the locale, and put them
 * back for the tests that follow.
 */
#include "platform/linux/StateJournal.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include "platform/linux/DisplayModeJournal.h"
#include "platform/linux/MutterDisplayJournal.h"
#include "platform/linux/WlrootsModeJournal.h"

namespace tessline::platform::desktop {
namespace {

// Each journal's file as the host has always written it. The guardian and the next start, possibly
// of an older or newer build, read these files: their names and bytes are the format, so they are
// spelled out here rather than taken from the code under test.

struct Damage {
  const char* name;
  // The first occurrence in the kind's kWritten is replaced by `to`; an empty `to` with the line
  // break in `from` removes the whole line.
  const char* from;
  const char* to;
};

// A kind for the typed tests, which reach its members through TypeParam. kWritten and entry() must
// describe the same values, as each is checked against the other; a field added to one belongs in
// both.
struct XJournal {
  using Journal = DisplayModeJournal;
  static constexpr const char* kFileName = "display-mode";
  static constexpr const char* kWritten =
      "tessline display-mode 1\n"
      "xDisplay=:3\n"
      "output=HDMI-1\n"
      "identity=edid:0123456789abcdef\n"
      "originalMode=74\n"
      "originalWidth=2560\n"
      "originalHeight=1440\n"
      "x=-1920\n"
      "y=120\n"
      "rotation=2\n"
      "screenWidth=4480\n"
      "screenHeight=1560\n"
      "screenMmWidth=1185\n"
      "screenMmHeight=413\n"
      "appliedMode=94\n"
      "appliedWidth=1920\n"
      "appliedHeight=1080\n";
  static Journal::Entry entry() {
    // Modes are given in hexadecimal here but stand in decimal in the file: 0x4a is
    // originalMode=74 and 0x5e is appliedMode=94.
    return {":3", "HDMI-1", "edid:0123456789abcdef", 0x4a, 2560, 1440, -1920, 120, 2, 4480, 1560, 1185, 413,
            0x5e, 1920, 1080};
  }
  static void setText(Journal::Entry& entry, const std::string& text) { entry.output = text; }
  static std::vector<Damage> damages() {
    // Whole numbers must use up their text: std::from_chars stops after the 2 of "2deg", and for
    // an unsigned type it takes no minus sign.
    return {{"another journal's header", "tessline display-mode 1", "tessline mutter-display 1"},
            {"a mode that is no unsigned number", "originalMode=74", "originalMode=-74"},
            {"a rotation with a unit", "rotation=2", "rotation=2deg"},
            {"no identity", "identity=edid:0123456789abcdef\n", ""}};
  }
};

struct MutterJournal {
  using Journal = MutterDisplayJournal;
  static constexpr const char* kFileName = "mutter-display";
  static constexpr const char* kWritten =
      "tessline mutter-display 1\n"
      "connector=DP-1\n"
      "identity=GSM|27UL|101\n"
      "originalMode=2560x1440@59.951\n"
      "originalScale=1.3333333333333333\n"
      "appliedMode=1920x1080@60.000\n";
  // 1.3333333333333333 is the shortest decimal that reads back as exactly the double 4.0 / 3.0, so
  // the entries can be compared without a tolerance.
  static Journal::Entry entry() { return {"DP-1", "GSM|27UL|101", "2560x1440@59.951", 4.0 / 3.0, "1920x1080@60.000"}; }
  static void setText(Journal::Entry& entry, const std::string& text) { entry.appliedMode = text; }
  static std::vector<Damage> damages() {
    // The leading '=' in `from` keeps the key and swaps the value alone: the line becomes
    // originalScale=0, for instance.
    return {{"another journal's header", "tessline mutter-display 1", "tessline wlroots-display-mode 1"},
            {"no scale", "originalScale=1.3333333333333333\n", ""},
            {"a zero scale", "=1.3333333333333333", "=0"},
            {"a negative scale", "=1.3333333333333333", "=-1"},
            {"a scale with a decimal comma", "=1.3333333333333333", "=1,5"},
            {"no applied mode", "appliedMode=1920x1080@60.000\n", ""}};
  }
};

struct WlrootsJournal {
  using Journal = WlrootsModeJournal;
  static constexpr const char* kFileName = "wlroots-display-mode";
  static constexpr const char* kWritten =
      "tessline wlroots-display-mode 1\n"
      "waylandDisplay=wayland-1\n"
      "output=HEADLESS-1\n"
      "identity=headless/headless/\n"
      "originalCustom=1\n"
      "originalWidth=1920\n"
      "originalHeight=1080\n"
      "originalRefresh=59940\n"
      "appliedWidth=1280\n"
      "appliedHeight=720\n";
  static Journal::Entry entry() {
    // The `true` stands in the file as originalCustom=1; the damages below show that neither 2 nor
    // the word is read as a flag.
    return {"wayland-1", "HEADLESS-1", "headless/headless/", true, 1920, 1080, 59940, 1280, 720};
  }
  static void setText(Journal::Entry& entry, const std::string& text) { entry.waylandDisplay = text; }
  static std::vector<Damage> damages() {
    return {{"another journal's header", "tessline wlroots-display-mode 1", "tessline display-mode 1"},
            {"custom neither 0 nor 1", "originalCustom=1", "originalCustom=2"},
            {"custom as a word", "originalCustom=1", "originalCustom=true"},
            {"a zero original width", "originalWidth=1920", "originalWidth=0"},
            {"a negative original height", "originalHeight=1080", "originalHeight=-1080"},
            {"no refresh", "originalRefresh=59940\n", ""}};
  }
};

template <class Kind>
class StateJournalTest : public ::testing::Test {
 protected:
  using Journal = typename Kind::Journal;
  // The "tessline" folder does not exist at first: write() makes it for files laid down by hand,
  // while record() has to make it itself.
  std::string file() const { return dir_.filePath(QString("tessline/") + Kind::kFileName).toStdString(); }
  void write(const std::string& content) const {
    std::filesystem::create_directories(std::filesystem::path(file()).parent_path());
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before a journal reads it.
    std::ofstream(file(), std::ios::binary) << content;
  }
  std::string content() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  QTemporaryDir dir_;
};

using Kinds = ::testing::Types<XJournal, MutterJournal, WlrootsJournal>;
TYPED_TEST_SUITE(StateJournalTest, Kinds);

// Reading starts from the spelled-out bytes and writing is compared with them. A mere round trip
// would still pass if reader and writer changed the format together. The clear in between makes
// sure that the content compared comes from record().
TYPED_TEST(StateJournalTest, ReadsAndWritesTheFileEveryBuildKeeps) {
  using Journal = typename TypeParam::Journal;
  this->write(TypeParam::kWritten);
  EXPECT_EQ(Journal(this->file()).read(), TypeParam::entry());
  Journal(this->file()).clear();
  EXPECT_FALSE(std::filesystem::exists(this->file()));
  ASSERT_TRUE(Journal(this->file()).record(TypeParam::entry()));
  EXPECT_EQ(this->content(), TypeParam::kWritten);
}

TYPED_TEST(StateJournalTest, LivesUnderItsOwnNameInTheStateHome) {
  const char* saved = std::getenv("XDG_STATE_HOME");
  // Copied before setenv, which may invalidate the pointer getenv returned. No value at all is
  // kept apart from an empty one, so that the variable can be unset again.
  const std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
  setenv("XDG_STATE_HOME", "/var/tmp/state", 1);
  // EXPECT rather than ASSERT: a mismatch must not return before the variable is restored. The
  // folder need not exist, since defaultPath only puts the path together.
  EXPECT_EQ(TypeParam::Journal::defaultPath(), std::string("/var/tmp/state/tessline/") + TypeParam::kFileName);
  if (restore) {
    setenv("XDG_STATE_HOME", restore->c_str(), 1);
  } else {
    unsetenv("XDG_STATE_HOME");
  }
}

TYPED_TEST(StateJournalTest, ReadsDamagedOrForeignFilesAsNoEntry) {
  using Journal = typename TypeParam::Journal;
  const std::string good = TypeParam::kWritten;
  for (const Damage& damage : TypeParam::damages()) {
    SCOPED_TRACE(damage.name);
    std::string text = good;
    const auto at = text.find(damage.from);
    // A damage that no longer matches kWritten stops the test here, before replace is given a
    // position that does not exist.
    ASSERT_NE(at, std::string::npos);
    text.replace(at, std::string(damage.from).size(), damage.to);
    this->write(text);
    EXPECT_FALSE(Journal(this->file()).read());
  }
  this->write(good);
  EXPECT_EQ(Journal(this->file()).read(), TypeParam::entry()) << "each damage alone made it unreadable";
}

TYPED_TEST(StateJournalTest, RefusesTextsThatWouldBreakTheirLine) {
  using Journal = typename TypeParam::Journal;
  // Written as it is, the first text would become two lines. In the Mutter journal, where
  // appliedMode comes last, the forged identity would follow the real one and win, as the parser
  // keeps the last value of a key.
  for (const char* text : {"one\nidentity=forged", "one\r"}) {
    auto broken = TypeParam::entry();
    TypeParam::setText(broken, text);
    EXPECT_FALSE(Journal(this->file()).record(broken));
  }
  // The refusal comes before the disk is touched: replace() checks fit() ahead of writeStateFile.
  EXPECT_FALSE(std::filesystem::exists(this->file()));
  auto fine = TypeParam::entry();
  TypeParam::setText(fine, "one=two");
  ASSERT_TRUE(Journal(this->file()).record(fine));
  EXPECT_EQ(Journal(this->file()).read(), fine) << "only line breaks are refused";
}

// The host runs with the user's locale (the Qt application sets it), where numbers may take a
// decimal comma; the journal's may not, or no build could read them.
TEST(MutterDisplayJournal, WritesTheScaleWithAPointInAnyLocale) {
  // Copied because a later setlocale may overwrite the string it returned.
  const std::string before = std::setlocale(LC_NUMERIC, nullptr);
  const char* comma = nullptr;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8"}) {
    // A locale that is not installed gives null and leaves the current one in place, so the loop
    // can simply try the next name.
    if (std::setlocale(LC_NUMERIC, name)) {
      comma = name;
      break;
    }
  }
  // None installed (a fresh machine has only C and POSIX): make one from the locale sources of
  // Debian's `locales` into a folder of the test's own, which setlocale reads through LOCPATH.
  QTemporaryDir locales;
  const char* oldLocPath = std::getenv("LOCPATH");
  const std::string keptLocPath = oldLocPath ? oldLocPath : "";
  if (!comma) {
    const std::string made = locales.filePath("de_DE.UTF-8").toStdString();
    const std::string command = "localedef -i de_DE -f UTF-8 '" + made + "' >/dev/null 2>&1";
    // The order matters: the locale must be built before LOCPATH points at its folder, and
    // setlocale looks there only once the variable is set.
    if (std::system(command.c_str()) == 0 && setenv("LOCPATH", locales.path().toStdString().c_str(), 1) == 0 &&
        std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
      comma = "de_DE.UTF-8 (made for the test)";
    }
  }
  const auto restoreLocPath = [&] {
    if (oldLocPath) {
      setenv("LOCPATH", keptLocPath.c_str(), 1);
    } else {
      unsetenv("LOCPATH");
    }
  };
  if (!comma) {
    // LOCPATH may already be changed when setlocale is the step that failed, so it is put back
    // before the skip too.
    restoreLocPath();
    GTEST_SKIP() << "no locale with a decimal comma on this machine, and localedef could not make one";
  }
  char point[8];
  // snprintf follows LC_NUMERIC, which shows that the comma is really in force.
  std::snprintf(point, sizeof point, "%.1f", 1.5);
  ASSERT_STREQ(point, "1,5") << comma << " writes numbers with a comma, or this test proves nothing";
  QTemporaryDir dir;
  const std::string file = dir.filePath("mutter-display").toStdString();
  MutterDisplayJournal::Entry entry = MutterJournal::entry();
  entry.originalScale = 1.5;
  // Only the record runs under the comma locale. Its result is kept and checked after the locale
  // and LOCPATH are back, so that a failed assertion cannot leave them changed for other tests.
  const bool recorded = MutterDisplayJournal(file).record(entry);
  std::setlocale(LC_NUMERIC, before.c_str());
  restoreLocPath();
  ASSERT_TRUE(recorded);
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // The line breaks on both sides pin the whole line: "1,5" or "1.50" would not match.
  EXPECT_NE(text.str().find("\noriginalScale=1.5\n"), std::string::npos) << comma << ":\n" << text.str();
  EXPECT_EQ(MutterDisplayJournal(file).read(), entry);
}

}  // namespace
}  // namespace tessline::platform::desktop
