/*
 * Takes `UpdateCheck` through whole checks on a fake loop, with stored settings, downloads and
 * archive contents supplied by the tests. A download stays pending until a test completes it,
 * which leaves room to press again or drop the owner in between. The archives are real files in a
 * directory of the test's own, so their deletion can be observed, while the bytes read from them
 * come from the script set on the fake reader.
 */
#include "services/UpdateCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/fake/FakeArchiveReader.h"
#include "platform/fake/FakeDefaults.h"
#include "platform/fake/FakeDownloader.h"
#include "platform/fake/FakeLoop.h"

namespace tessline::services {
namespace {

namespace fs = std::filesystem;
using platform::DownloadedFile;
using platform::WebAddress;
using platform::fake::FakeArchiveReader;
using platform::fake::FakeDefaults;
using platform::fake::FakeDownloader;
using platform::fake::FakeLoop;

// The notes are spelled out here instead of being taken from the application's texts, so a changed
// wording shows up as a failure.
const std::string failedNote = "Couldn\u2019t check for updates. Try again when you\u2019re online.";
const std::string upToDateNote = "You\u2019re up to date.";
const std::string address = "https://downloads.example.com/Corvidale-Mac.zip";

// Pads with spaces between the closing "dict" and "plist" tags, where they mean nothing, so the
// list stays valid at exactly `padTo` bytes. A `padTo` below the natural length adds nothing.
Bytes infoList(const std::string& version, std::size_t padTo = 0) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      "<key>CFBundleIdentifier</key><string>com.harborlanterns.corvidale.host</string>"
      "<key>CFBundleVersion</key><string>" + version + "</string></dict>";
  const std::string end = "</plist>\n";
  if (padTo > text.size() + end.size()) text.append(padTo - text.size() - end.size(), ' ');
  return toBytes(text + end);
}

class UpdateCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time apart. Whatever an
    // earlier run left under the same name is removed first.
    directory = fs::temp_directory_path() /
                ("tessline-update-check-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(directory);
    fs::create_directories(directory);
  }
  // Gives each test of this fixture one more check: no archive may be left over. The `UpdateCheck`
  // is dropped before looking.
  void TearDown() override {
    check.reset();
    EXPECT_TRUE(fs::is_empty(directory)) << "a downloaded archive was left behind";
    fs::remove_all(directory);
  }

  // Replaces any earlier check but keeps the `changes` collected so far. The constructor reads
  // "updates.daily", so a test must seed that value before calling this; "updates.url" may also be
  // seeded later.
  std::shared_ptr<UpdateCheck> make(const std::string& ownBuild = "7") {
    check = UpdateCheck::make({loop, defaults, downloader, archive}, address, ownBuild);
    check->onChange([this](UpdateCheck::Field field) { changes.push_back(field); });
    return check;
  }

  // A downloaded archive of `size` bytes (sparse, so 64 MiB costs nothing).
  std::string archiveFile(std::uintmax_t size) {
    // The counter gives each download a file name of its own, as one test may run several checks.
    const fs::path path = directory / ("download-" + std::to_string(++files));
    std::ofstream(path).close();
    fs::resize_file(path, size);
    return path.string();
  }

  // An answer that passes all the tests in `fetched`; a case then spoils single fields. Each call
  // creates a file, so the answer has to be handed to the downloader, or `TearDown` finds the file
  // still there.
  DownloadedFile answer(std::uintmax_t size = 1000) {
    DownloadedFile file;
    file.path = archiveFile(size);
    file.httpResponse = true;
    file.status = 200;
    file.requested = {"https", "downloads.example.com"};
    file.final = file.requested;
    return file;
  }

  // Runs one check to its end: the download answered with `file`, the entry played as scripted.
  void runCheck(DownloadedFile file) {
    // The first run of the loop executes the posted task, which requests the download; only then
    // is there something to complete. The second plays the scripted extraction to its end.
    check->checkForUpdates();
    loop->runUntilIdle();
    ASSERT_TRUE(downloader->complete(std::move(file)));
    loop->runUntilIdle();
    EXPECT_FALSE(check->checkingUpdate());
  }
  void runCheckPublishing(const std::string& version) {
    // The script has to be in place before the download completes, because that is what starts the
    // extraction.
    archive->script({infoList(version)});
    runCheck(answer());
  }

  // Members are initialized in the order they are declared, and `archive` is built from `loop`, so
  // `loop` must stay above it.
  std::shared_ptr<FakeLoop> loop = std::make_shared<FakeLoop>();
  std::shared_ptr<FakeDefaults> defaults = std::make_shared<FakeDefaults>();
  std::shared_ptr<FakeDownloader> downloader = std::make_shared<FakeDownloader>();
  std::shared_ptr<FakeArchiveReader> archive = std::make_shared<FakeArchiveReader>(loop);
  std::shared_ptr<UpdateCheck> check;
  std::vector<UpdateCheck::Field> changes;
  fs::path directory;
  int files = 0;
};

// The same conversion that `UpdateCheck` uses for "updates.last", so the stored time can be
// compared with the fake clock.
double nowSeconds(const FakeLoop& loop) {
  return std::chrono::duration<double>(loop.wallNow().time_since_epoch()).count();
}

// Covers both sides of the comparison at its edges. 9223372036854775807 is the largest 64-bit
// build and equals itself without overflow, while a published 9223372036854775808 no longer fits
// and fails the check. An unreadable own build is tolerated, an unreadable published one is not.
TEST_F(UpdateCheckTest, ComparesThePublishedBuildWithItsOwn) {
  const struct {
    std::string own;
    std::string published;
    std::string note;
    bool newer;
  } cases[] = {
      {"7", "7", upToDateNote, false},
      {"7", "8", "Mac build 8 is available.", true},
      {"7", "6", upToDateNote, false},
      {"7", "+8", "Mac build 8 is available.", true},
      {"1.2", "1", "Mac build 1 is available.", true},  // an unreadable own build counts as 0
      {"", "1", "Mac build 1 is available.", true},
      {"-5", "1", "Mac build 1 is available.", true},
      {"9223372036854775807", "9223372036854775807", upToDateNote, false},
      {"7", "0", failedNote, false},
      {"7", "-3", failedNote, false},
      {"7", "12a", failedNote, false},
      {"7", "1.2", failedNote, false},
      {"7", "", failedNote, false},
      {"7", "9223372036854775808", failedNote, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("own \"" + c.own + "\", published \"" + c.published + "\"");
    // Fresh settings for each case, so that an "updates.last" found at the end was written by this
    // case and not by an earlier success.
    defaults = std::make_shared<FakeDefaults>();
    make(c.own);
    runCheckPublishing(c.published);
    EXPECT_EQ(check->updateNote(), c.note);
    EXPECT_EQ(check->newerBuild(), c.newer);
    EXPECT_EQ(defaults->values().count("updates.last"), c.note == failedNote ? 0u : 1u);
  }
}

// Three checks on one object: build 9 is found, then an unreadable version fails, then build 7
// equals the own one. Only the two successes may move "updates.last" or decide `newerBuild`.
TEST_F(UpdateCheckTest, AnEqualBuildClearsANewerOneAndAFailureKeepsIt) {
  make("7");
  runCheckPublishing("9");
  ASSERT_TRUE(check->newerBuild());
  const double firstSuccess = *defaults->doubleValue("updates.last");
  EXPECT_DOUBLE_EQ(firstSuccess, nowSeconds(*loop));

  // The clock moves on before each further check; otherwise a time wrongly written by the failed
  // one would equal the first and go unnoticed.
  loop->advance(60);
  runCheckPublishing("12a");
  EXPECT_EQ(check->updateNote(), failedNote);
  EXPECT_TRUE(check->newerBuild()) << "a failed check leaves the download link";
  EXPECT_DOUBLE_EQ(*defaults->doubleValue("updates.last"), firstSuccess);

  loop->advance(60);
  runCheckPublishing("7");
  EXPECT_EQ(check->updateNote(), upToDateNote);
  EXPECT_FALSE(check->newerBuild());
  EXPECT_DOUBLE_EQ(*defaults->doubleValue("updates.last"), nowSeconds(*loop));
}

// The second press comes while the task is still queued, the third while the download is pending.
// Both must be dropped, leaving one request.
TEST_F(UpdateCheckTest, TwoPressesRunOneCheck) {
  make();
  check->checkForUpdates();
  EXPECT_TRUE(check->checkingUpdate()) << "set at the press, before the task runs";
  check->checkForUpdates();
  loop->runUntilIdle();
  check->checkForUpdates();
  loop->runUntilIdle();
  ASSERT_EQ(downloader->requests().size(), 1u);
  EXPECT_EQ(downloader->requests()[0].address, address);
  EXPECT_EQ(downloader->requests()[0].sizeLimit, 67'108'863u);

  archive->script({infoList("8")});
  ASSERT_TRUE(downloader->complete(answer()));
  loop->runUntilIdle();
  EXPECT_FALSE(check->checkingUpdate());
  // One notice for the start and one for the end; the two dropped presses announce nothing.
  EXPECT_EQ(std::count(changes.begin(), changes.end(), UpdateCheck::Field::checkingUpdate), 2);

  check->checkForUpdates();
  loop->runUntilIdle();
  EXPECT_EQ(downloader->requests().size(), 2u) << "a press after the end starts a new check";
  // Ends the check that was just started, so no download is left pending.
  ASSERT_TRUE(downloader->complete(Error{"offline"}));
}

// The limit is 67,108,863 bytes: a file of that size is read, one of 67,108,864 is refused on its
// size alone. The fake downloader hands over both, so it is the size test in `fetched` that
// decides.
TEST_F(UpdateCheckTest, AcceptsAnArchiveUpToOneByteUnder64MiB) {
  make();
  archive->script({infoList("8")});
  runCheck(answer(67'108'863));
  EXPECT_EQ(check->updateNote(), "Mac build 8 is available.");
  ASSERT_EQ(archive->extractions().size(), 1u);
  EXPECT_EQ(archive->extractions()[0].entryPath, "Corvidale.app/Contents/Info.plist");

  runCheck(answer(67'108'864));
  EXPECT_EQ(check->updateNote(), failedNote);
  EXPECT_EQ(archive->extractions().size(), 1u) << "an oversized archive is never opened";
}

// 65,536 bytes arrive as sixteen full chunks and are accepted without a stop.
TEST_F(UpdateCheckTest, AcceptsAPropertyListUpTo64KiBReadIn4KiBChunks) {
  make();
  archive->script({infoList("8", 65'536)});
  ASSERT_EQ(infoList("8", 65'536).size(), 65'536u);
  runCheck(answer());
  EXPECT_EQ(check->updateNote(), "Mac build 8 is available.");
  ASSERT_EQ(archive->extractions().size(), 1u);
  EXPECT_EQ(archive->extractions()[0].chunkSize, 4096u);
  EXPECT_EQ(archive->extractions()[0].largestChunk, 4096u);
  EXPECT_FALSE(archive->extractions()[0].stopped);

  // One byte more makes a seventeenth chunk of a single byte. It is refused, but still counted as
  // delivered, hence 65,537.
  archive->script({infoList("9", 65'537)});
  runCheck(answer());
  EXPECT_EQ(check->updateNote(), failedNote);
  EXPECT_TRUE(archive->extractions()[1].stopped) << "the extraction is stopped at the limit";
  EXPECT_EQ(archive->extractions()[1].bytesDelivered, 65'537u);

  // A bomb's endless output is cut off just past the limit too.
  archive->script({Bytes(10 * 1024 * 1024, ' ')});
  runCheck(answer());
  EXPECT_EQ(check->updateNote(), failedNote);
  // At most one chunk beyond the limit may be delivered out of the 10 MiB, since the chunk that
  // would overflow stops the reading.
  EXPECT_LE(archive->extractions()[2].bytesDelivered, 65'536u + 4096u);
}

// Success takes an HTTP answer with status 200, a final address on HTTPS and the host that was
// asked for. Hosts are compared as optionals: two absent ones are equal, an absent and a present
// one are not. Another 2xx status such as 204 is refused too.
TEST_F(UpdateCheckTest, RefusesAnswersFromTheWrongPlace) {
  const struct {
    const char* name;
    bool httpResponse;
    int status;
    WebAddress requested;
    std::optional<WebAddress> final;
    bool accepted;
  } cases[] = {
      {"straight", true, 200, {"https", "downloads.example.com"}, WebAddress{"https", "downloads.example.com"}, true},
      {"both without a host", true, 200, {"https", std::nullopt}, WebAddress{"https", std::nullopt}, true},
      {"not found", true, 404, {"https", "downloads.example.com"}, WebAddress{"https", "downloads.example.com"}, false},
      {"no content", true, 204, {"https", "downloads.example.com"}, WebAddress{"https", "downloads.example.com"}, false},
      {"not HTTP", false, 200, {"https", "downloads.example.com"}, WebAddress{"https", "downloads.example.com"}, false},
      {"redirected off HTTPS", true, 200, {"https", "downloads.example.com"}, WebAddress{"http", "downloads.example.com"}, false},
      {"redirected to another host", true, 200, {"https", "downloads.example.com"}, WebAddress{"https", "example.net"}, false},
      {"redirected to a host from none", true, 200, {"https", std::nullopt}, WebAddress{"https", "example.net"}, false},
      {"no final address", true, 200, {"https", "downloads.example.com"}, std::nullopt, false},
  };
  make();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    archive->script({infoList("8")});
    DownloadedFile file = answer();
    file.httpResponse = c.httpResponse;
    file.status = c.status;
    file.requested = c.requested;
    file.final = c.final;
    // Kept aside to look for the file after the check has ended.
    const std::string path = file.path;
    // The extraction list grows over the cases, so each one compares with the count before it: a
    // refused answer must not open the archive.
    const std::size_t extractionsBefore = archive->extractions().size();
    runCheck(file);
    EXPECT_EQ(check->updateNote(), c.accepted ? "Mac build 8 is available." : failedNote);
    EXPECT_EQ(archive->extractions().size(), extractionsBefore + (c.accepted ? 1 : 0));
    EXPECT_FALSE(fs::exists(path));
  }
}

// Failures at different stages must look alike from outside. In the third case a complete, valid
// list is delivered and the reader then reports failure, so the list must not be used. In the
// fourth the reading succeeds but yields no bytes, which is no property list.
TEST_F(UpdateCheckTest, EveryFailureGivesTheSameNoteAndDeletesTheArchive) {
  const struct {
    const char* name;
    FakeArchiveReader::Script script;
  } cases[] = {
      {"extractor cannot start", {{}, Error{"No such file or directory"}}},
      {"entry missing", {{}, std::nullopt, false}},
      {"extractor fails after output", {infoList("8"), std::nullopt, false}},
      {"empty entry", {{}, std::nullopt, true}},
      {"not a property list", {toBytes("PK\x03\x04 garbage"), std::nullopt, true}},
  };
  make();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    archive->script(c.script);
    DownloadedFile file = answer();
    const std::string path = file.path;
    // Filled at the moment `checkingUpdate` turns false, with whether the archive still exists
    // then. Exactly one entry, false, means the check ended once and the file was already gone.
    std::vector<bool> existedAtNote;
    check->onChange([&](UpdateCheck::Field field) {
      if (field == UpdateCheck::Field::checkingUpdate && !check->checkingUpdate())
        existedAtNote.push_back(fs::exists(path));
    });
    runCheck(file);
    EXPECT_EQ(check->updateNote(), failedNote);
    EXPECT_EQ(existedAtNote, std::vector<bool>{false}) << "deleted before the check ends";
    // The callback refers to variables of this round of the loop, so it is removed before they go
    // out of scope.
    check->onChange(nullptr);
  }
  check->checkForUpdates();
  loop->runUntilIdle();
  // A failed download brings no file and ends the check while being completed, without another
  // turn of the loop.
  ASSERT_TRUE(downloader->complete(Error{"The Internet connection appears to be offline."}));
  EXPECT_EQ(check->updateNote(), failedNote);
  EXPECT_FALSE(check->checkingUpdate());
  EXPECT_EQ(defaults->values().count("updates.last"), 0u);
}

// The stored address replaces the default. The refused ones cover another scheme, a local file, a
// prefix with nothing after it and an address without a scheme.
TEST_F(UpdateCheckTest, ChecksTheAddressSetAndOnlyOverHttps) {
  defaults->seed("updates.url", std::string("https://updates.example.org/Corvidale-Mac.zip"));
  make();
  check->checkForUpdates();
  loop->runUntilIdle();
  ASSERT_EQ(downloader->requests().size(), 1u);
  EXPECT_EQ(downloader->requests()[0].address, "https://updates.example.org/Corvidale-Mac.zip");
  ASSERT_TRUE(downloader->complete(Error{"offline"}));

  for (const char* refused : {"http://updates.example.org/Corvidale-Mac.zip", "file:///tmp/Corvidale-Mac.zip",
                              "https://", "updates.example.org/Corvidale-Mac.zip"}) {
    SCOPED_TRACE(refused);
    // Takes effect without a new object, because `address` reads the setting at each check.
    defaults->seed("updates.url", std::string(refused));
    check->checkForUpdates();
    loop->runUntilIdle();
    // Still the one request from before the loop: a refused address fails before the downloader is
    // asked.
    EXPECT_EQ(downloader->requests().size(), 1u) << "nothing is fetched";
    EXPECT_EQ(check->updateNote(), failedNote);
    EXPECT_FALSE(check->checkingUpdate());
  }
  defaults->seed("updates.url", std::string("HTTPS://updates.example.org/Corvidale-Mac.zip"));
  check->checkForUpdates();
  loop->runUntilIdle();
  EXPECT_EQ(downloader->requests().size(), 2u) << "the scheme's case does not matter";
  ASSERT_TRUE(downloader->complete(Error{"offline"}));
}

// Counts requests to see when a check is due: one when the choice is turned on, none until more
// than a day after that success, and another after a failure.
TEST_F(UpdateCheckTest, ChecksDailyAtMostOncePerDayOfSuccesses) {
  make();
  check->dailyUpdateCheck();
  loop->runUntilIdle();
  EXPECT_TRUE(downloader->requests().empty()) << "\"Check daily\" is off";

  check->setCheckDaily(true);
  EXPECT_EQ(defaults->boolValue("updates.daily"), true);
  loop->runUntilIdle();
  ASSERT_EQ(downloader->requests().size(), 1u) << "no successful check yet: one starts at once";
  archive->script({infoList("7")});
  ASSERT_TRUE(downloader->complete(answer()));
  loop->runUntilIdle();

  // Each `after` is added to the time already passed: 100 s, then 86,400 s, which is exactly the
  // interval and not yet due, then 86,401 s, which is.
  const struct {
    double after;
    bool checks;
  } steps[] = {{100, false}, {86'400 - 100, false} /* exactly a day: not more */, {1, true}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.after);
    const std::size_t before = downloader->requests().size();
    loop->advance(step.after);
    check->dailyUpdateCheck();
    loop->runUntilIdle();
    EXPECT_EQ(downloader->requests().size(), before + (step.checks ? 1 : 0));
  }
  // That last one fails: the next window activation tries again.
  ASSERT_TRUE(downloader->complete(Error{"offline"}));
  // The clock has not moved since the failure. The check is due again because "updates.last" still
  // holds the older success.
  check->dailyUpdateCheck();
  loop->runUntilIdle();
  EXPECT_EQ(downloader->requests().size(), 3u);
  ASSERT_TRUE(downloader->complete(Error{"offline"}));

  check->setCheckDaily(false);
  EXPECT_EQ(defaults->boolValue("updates.daily"), false);
  // The last success is still more than a day old, so it is only the choice being off that
  // prevents a fourth request.
  check->dailyUpdateCheck();
  loop->runUntilIdle();
  EXPECT_EQ(downloader->requests().size(), 3u);
}

// The last success lies 3600 s back, well within the day, so turning the choice on stores it but
// starts nothing.
TEST_F(UpdateCheckTest, TurningDailyOnSoonAfterASuccessChecksNothing) {
  defaults->seed("updates.last", nowSeconds(*loop) - 3600);
  defaults->seed("updates.daily", false);
  make();
  EXPECT_FALSE(check->checkDaily());
  check->setCheckDaily(true);
  loop->runUntilIdle();
  EXPECT_TRUE(downloader->requests().empty());
  EXPECT_TRUE(check->checkDaily());
  // A second object on the same settings stands in for the restart: it reads the stored choice
  // when it is made.
  EXPECT_EQ(UpdateCheck::make({loop, defaults, downloader, archive}, address, "7")->checkDaily(), true)
      << "the choice survives a restart";
}

// The owner goes while the download is pending. The callback then finds its weak pointer empty, so
// no extraction starts, but the `Fetch` it holds still removes the file.
TEST_F(UpdateCheckTest, ACheckOutlivedByItsOwnerStillDeletesTheArchive) {
  make();
  check->checkForUpdates();
  loop->runUntilIdle();
  DownloadedFile file = answer();
  const std::string path = file.path;
  check.reset();
  ASSERT_TRUE(downloader->complete(std::move(file)));
  loop->runUntilIdle();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(archive->extractions().empty());
}

}  // namespace
}  // namespace tessline::services
