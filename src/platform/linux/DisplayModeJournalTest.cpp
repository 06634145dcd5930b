/*
 * Checks that a display entry survives the trip to disk and back, and that damaged content is
 * rejected whole. The tests make a new journal object for each step, so nothing can pass from one
 * to the next except through the file. The fixture's own read and write bypass the journal, to
 * inspect or plant raw text. The last test checks the default path by changing environment
 * variables.
 */
#include "platform/linux/DisplayModeJournal.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <QTemporaryDir>

namespace tessline::platform::desktop {
namespace {

// The numbers all differ, so two fields swapped in writing or reading would break the comparison.
// x is negative to cover signed values, and the screen encloses both areas: 1920 + 2560 = 4480
// wide, 120 + 1440 = 1560 high.
DisplayModeJournal::Entry sample() {
  DisplayModeJournal::Entry entry;
  entry.xDisplay = ":3";
  entry.output = "HDMI-1";
  entry.identity = "edid:0123456789abcdef";
  entry.originalMode = 0x4a;
  entry.originalWidth = 2560;
  entry.originalHeight = 1440;
  entry.x = -1920;
  entry.y = 120;
  entry.rotation = 2;
  entry.screenWidth = 4480;
  entry.screenHeight = 1560;
  entry.screenMmWidth = 1185;
  entry.screenMmHeight = 413;
  entry.appliedMode = 0x5e;
  entry.appliedWidth = 1920;
  entry.appliedHeight = 1080;
  return entry;
}

// Restores one environment variable at the end of the scope, even when an assertion leaves the
// test early. An unset variable is kept apart from an empty one, so it is unset again and not set
// to "".
struct Env {
  const char* name;
  std::optional<std::string> saved;
  explicit Env(const char* n) : name(n) {
    if (const char* value = std::getenv(n)) saved = value;
  }
  ~Env() {
    if (saved) {
      setenv(name, saved->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
};

class DisplayModeJournalTest : public ::testing::Test {
 protected:
  std::string file() const { return dir_.filePath("state/tessline/display-mode").toStdString(); }
  void write(const std::string& content) const {
    std::filesystem::create_directories(std::filesystem::path(file()).parent_path());
    std::ofstream(file(), std::ios::binary) << content;
  }
  std::string read() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  QTemporaryDir dir_;
};

TEST_F(DisplayModeJournalTest, AnEntrySurvivesARestartUntilCleared) {
  EXPECT_FALSE(DisplayModeJournal(file()).read());
  ASSERT_TRUE(DisplayModeJournal(file()).record(sample())) << "creates the folders it needs";
  EXPECT_EQ(DisplayModeJournal(file()).read(), sample());

  DisplayModeJournal::Entry next = sample();
  next.appliedMode = 0x60;
  ASSERT_TRUE(DisplayModeJournal(file()).record(next));
  EXPECT_EQ(DisplayModeJournal(file()).read(), next);
  // A leftover temporary file would mean that the rename did not happen.
  EXPECT_FALSE(std::filesystem::exists(file() + ".new"));

  DisplayModeJournal(file()).clear();
  EXPECT_FALSE(DisplayModeJournal(file()).read());
  EXPECT_FALSE(std::filesystem::exists(file()));
  DisplayModeJournal(file()).clear();  // clearing nothing is fine
}

TEST_F(DisplayModeJournalTest, RefusesWhatItCouldNotReadBack) {
  DisplayModeJournal::Entry broken = sample();
  // Written as it stands, this output would add a second identity line to the file. The record
  // must fail before anything is created.
  broken.output = "HDMI-1\nidentity=forged";
  EXPECT_FALSE(DisplayModeJournal(file()).record(broken));
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_FALSE(DisplayModeJournal("").record(sample())) << "no place to keep it";
  EXPECT_FALSE(DisplayModeJournal("").read());

  // A folder where the file's folder should be: nothing can be written.
  std::ofstream(dir_.filePath("blocked").toStdString()) << "x";
  // The parent of this path is a regular file, so creating the directories fails and record
  // reports false.
  EXPECT_FALSE(DisplayModeJournal(dir_.filePath("blocked/display-mode").toStdString()).record(sample()));
}

TEST_F(DisplayModeJournalTest, ReadsDamagedOrForeignFilesAsNoEntry) {
  ASSERT_TRUE(DisplayModeJournal(file()).record(sample()));
  const std::string good = read();
  // `from` must occur in the good text, or replace throws on the missing position. Modes are
  // stored in decimal, so 0x4a is looked for as 74 and 0x5e as 94.
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    const char* name;
    std::string content;
  };
  // Each case starts from a file that reads well and damages it. 99999999999 does not fit the
  // 32-bit mode, whose largest value is 4294967295.
  const Case cases[] = {
      {"empty", ""},
      {"other header", replaced("tessline display-mode 1", "tessline display-mode 2")},
      {"truncated", good.substr(0, good.size() / 2)},
      {"number with junk", replaced("x=-1920", "x=-1920px")},
      {"number too large", replaced("appliedMode=94", "appliedMode=99999999999")},
      {"negative mode", replaced("originalMode=74", "originalMode=-74")},
      {"missing key", replaced("rotation=2\n", "")},
      {"empty output", replaced("output=HDMI-1", "output=")},
      {"line without =", good + "garbage\n"},
      {"too large", good + std::string(5000, '#')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.content);
    EXPECT_FALSE(DisplayModeJournal(file()).read());
  }
  // The counterpart to the cases above: an extra line in valid key=value form does not spoil the
  // entry.
  write(good + "comment=ignored\n");
  EXPECT_EQ(DisplayModeJournal(file()).read(), sample()) << "unknown keys are ignored";
}

TEST(DisplayModeJournal, LivesInTheStateHome) {
  // Both are saved before the first change, since defaultPath reads both.
  Env state("XDG_STATE_HOME"), home("HOME");
  setenv("XDG_STATE_HOME", "/var/tmp/state", 1);
  setenv("HOME", "/home/ana", 1);
  EXPECT_EQ(DisplayModeJournal::defaultPath(), "/var/tmp/state/tessline/display-mode");
  // A relative state folder must be ignored in favour of HOME.
  setenv("XDG_STATE_HOME", "relative/state", 1);
  EXPECT_EQ(DisplayModeJournal::defaultPath(), "/home/ana/.local/state/tessline/display-mode");
  unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(DisplayModeJournal::defaultPath(), "/home/ana/.local/state/tessline/display-mode");
  unsetenv("HOME");
  EXPECT_EQ(DisplayModeJournal::defaultPath(), "");
}

}  // namespace
}  // namespace tessline::platform::desktop
