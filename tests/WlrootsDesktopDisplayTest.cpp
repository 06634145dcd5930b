// Desktop sizes of a wlroots desktop against a real headless sway (see HeadlessSway.h): its one
// output lists no modes and takes any size as a custom mode. What the output really shows is read
// back on a connection of the test's own (wl_output), and through a screencopy capture.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/linux/QtLoop.h"
#include "platform/linux/RestoreGuardian.h"
#include "platform/linux/WlrootsCaptureStream.h"
#include "platform/linux/WlrootsDesktopDisplay.h"
#include "platform/linux/WlrootsDesktopDisplays.h"
#include "platform/linux/WlrootsDisplays.h"
#include "platform/linux/WlrootsOutputHeads.h"
#include "support/HeadlessSway.h"

namespace tessline::platform::desktop {
namespace {

using namespace std::chrono_literals;
using testing::HeadlessSway;

struct Size {
  int width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Size& size) { return out << size.width << "x" << size.height; }

class WlrootsDesktopDisplayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "WlrootsDesktopDisplayTest";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);  // lives for the whole program
  }

  void SetUp() override {
    ASSERT_TRUE(state_.isValid());
    sway_ = std::make_unique<HeadlessSway>();
    ASSERT_TRUE(sway_->ready()) << "headless sway did not come up; log in " << sway_->logs();
    auto displays = WlrootsDisplays::open(sway_->waylandDisplay());
    ASSERT_TRUE(displays) << displays.error().description;
    displays_ = std::move(*displays);
    journal_ = std::make_shared<WlrootsModeJournal>(state_.filePath("wlroots-display-mode").toStdString());
    desktopDisplays_ = std::make_shared<WlrootsDesktopDisplays>(sway_->waylandDisplay(), journal_);
  }

  // What the output shows now, as any client of the compositor sees it.
  Size shown() const {
    const auto mode = displays_->currentMode(displays_->mainDisplay());
    return mode ? Size{mode->pixelWidth, mode->pixelHeight} : Size{};
  }

  std::shared_ptr<SharedDesktopDisplay> open() const { return desktopDisplays_->open(displays_->mainDisplay()); }

  static std::optional<DesktopMode> listed(const SharedDesktopDisplay& display, int width, int height) {
    for (const DesktopMode& mode : display.candidateModes())
      if (mode.pixelWidth == width && mode.pixelHeight == height) return mode;
    return std::nullopt;
  }

  // Another client's change, as a user's display settings would make it.
  void setElsewhere(Size size) {
    auto heads = WlrootsOutputHeads::open(sway_->waylandDisplay());
    ASSERT_TRUE(heads);
    const auto* head = (*heads)->head(HeadlessSway::kOutput);
    ASSERT_TRUE(head);
    ASSERT_EQ((*heads)->configure(*head, {nullptr, size.width, size.height, 0}),
              WlrootsOutputHeads::Outcome::succeeded);
  }

  bool waitUntilShown(Size size, std::chrono::seconds limit = 20s) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (shown() != size) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  static constexpr Size kOriginal{1920, 1080};
  QTemporaryDir state_;
  std::unique_ptr<HeadlessSway> sway_;
  std::unique_ptr<WlrootsDisplays> displays_;
  std::shared_ptr<WlrootsModeJournal> journal_;
  std::shared_ptr<WlrootsDesktopDisplays> desktopDisplays_;
};

// A headless output has no modes of its own: it offers the common sizes as custom modes, its own
// among them once, as the current one, in points of its scale.
TEST_F(WlrootsDesktopDisplayTest, AnOutputWithoutModesOffersCommonSizesAndItsOwn) {
  const auto display = open();
  ASSERT_TRUE(display);
  EXPECT_TRUE(display->valid());
  EXPECT_FALSE(display->quarterTurn());
  const auto current = display->currentMode();
  ASSERT_TRUE(current);
  EXPECT_EQ((Size{current->pixelWidth, current->pixelHeight}), kOriginal);
  EXPECT_DOUBLE_EQ(current->width, 1920);

  const auto modes = display->candidateModes();
  EXPECT_EQ(std::count_if(modes.begin(), modes.end(), [&](const DesktopMode& m) { return m.id == current->id; }), 1);
  for (const Size size : {Size{1280, 720}, Size{1024, 768}, Size{2560, 1440}})
    EXPECT_TRUE(listed(*display, size.width, size.height)) << size;
  for (const DesktopMode& mode : modes) {
    EXPECT_EQ(std::count_if(modes.begin(), modes.end(), [&](const DesktopMode& m) { return m.id == mode.id; }), 1)
        << "one entry per size";
    EXPECT_DOUBLE_EQ(mode.width, mode.pixelWidth);
  }
  EXPECT_FALSE(open() == nullptr) << "a second object on the same output";
  EXPECT_FALSE(desktopDisplays_->open(displays_->mainDisplay() + 1000)) << "no such output";
}

// A size applied shows on the output and in the pictures of a capture; the journal owes the
// original while it holds, and the original comes back with it cleared. A second change keeps
// the first original.
TEST_F(WlrootsDesktopDisplayTest, AnAppliedSizeShowsInThePicturesAndTheOriginalComesBack) {
  const auto display = open();
  ASSERT_TRUE(display);
  const auto small = listed(*display, 1280, 720);
  ASSERT_TRUE(small);
  ASSERT_TRUE(display->applyMode(small->id));
  EXPECT_EQ(shown(), (Size{1280, 720}));
  EXPECT_EQ(display->currentMode()->id, small->id);
  const auto owed = journal_->read();
  ASSERT_TRUE(owed);
  EXPECT_EQ(owed->output, HeadlessSway::kOutput);
  EXPECT_TRUE(owed->originalCustom);
  EXPECT_EQ((Size{owed->originalWidth, owed->originalHeight}), kOriginal);
  EXPECT_EQ((Size{owed->appliedWidth, owed->appliedHeight}), (Size{1280, 720}));

  {
    QtLoop loop;
    std::mutex mutex;
    std::optional<Size> pictured;
    auto stream = std::make_shared<WlrootsCaptureStream>(loop, sway_->waylandDisplay(), std::string(HeadlessSway::kOutput),
                                                         CaptureSettings{}, [](Error) {});
    EXPECT_FALSE(stream->addScreenOutput([&](ScreenSample sample) {
      std::lock_guard lock(mutex);
      if (!sample.image.empty()) pictured = Size{sample.image.width, sample.image.height};
    }));
    std::optional<std::optional<Error>> started;
    stream->start([&](std::optional<Error> error) { started = error; });
    ASSERT_TRUE(QtLoop::spinUntil([&] { return started.has_value(); }, 10s));
    ASSERT_FALSE(*started);
    EXPECT_TRUE(QtLoop::spinUntil(
        [&] {
          std::lock_guard lock(mutex);
          return pictured.has_value();
        },
        20s));
    {
      std::lock_guard lock(mutex);
      EXPECT_EQ(pictured, (Size{1280, 720}));
    }
    bool stopped = false;
    stream->stop([&](std::optional<Error>) { stopped = true; });
    EXPECT_TRUE(QtLoop::spinUntil([&] { return stopped; }, 10s));
  }

  const auto smaller = listed(*display, 1024, 768);
  ASSERT_TRUE(smaller);
  ASSERT_TRUE(display->applyMode(smaller->id));
  EXPECT_EQ(shown(), (Size{1024, 768}));
  EXPECT_EQ((Size{journal_->read()->originalWidth, journal_->read()->originalHeight}), kOriginal);

  EXPECT_TRUE(display->restoreOriginal());
  EXPECT_EQ(shown(), kOriginal);
  EXPECT_FALSE(journal_->read());
  EXPECT_TRUE(display->restoreOriginal()) << "nothing owed any more";
}

// A size the output does not offer, or the size it already has, changes nothing and owes nothing.
TEST_F(WlrootsDesktopDisplayTest, AnUnofferedOrCurrentSizeChangesNothing) {
  const auto display = open();
  ASSERT_TRUE(display);
  for (const std::int32_t id : {0, -1, 1234 << 16 | 567, display->currentMode()->id}) {
    const bool current = id == display->currentMode()->id;
    EXPECT_EQ(display->applyMode(id), current) << id;
    EXPECT_EQ(shown(), kOriginal) << id;
    EXPECT_FALSE(journal_->read()) << id;
  }
}

// What a host that ended without restoring left is put back at the next start, unless the
// output shows another size by then (the user's choice, which stays); forgetting owes nothing.
TEST_F(WlrootsDesktopDisplayTest, APendingChangeIsPutBackUnlessTheUserChangedTheSizeSince) {
  {
    const auto display = open();
    ASSERT_TRUE(display);
    ASSERT_TRUE(display->applyMode(listed(*display, 1280, 720)->id));
  }  // dropped as a crash would: the journal still owes the original
  ASSERT_TRUE(journal_->read());
  EXPECT_TRUE(WlrootsDesktopDisplays(sway_->waylandDisplay(), journal_).restorePending());
  EXPECT_EQ(shown(), kOriginal);
  EXPECT_FALSE(journal_->read());

  {
    const auto display = open();
    ASSERT_TRUE(display->applyMode(listed(*display, 1280, 720)->id));
  }
  setElsewhere({1600, 900});
  EXPECT_TRUE(desktopDisplays_->restorePending());
  EXPECT_EQ(shown(), (Size{1600, 900})) << "the user's choice stays";
  EXPECT_FALSE(journal_->read());

  const auto display = open();
  ASSERT_TRUE(display->applyMode(listed(*display, 1024, 768)->id));
  display->forgetOriginal();
  EXPECT_FALSE(journal_->read());
  EXPECT_TRUE(display->restoreOriginal());
  EXPECT_EQ(shown(), (Size{1024, 768})) << "nothing was owed";
}

// An entry for a compositor that is gone is settled: its outputs' modes went with it.
TEST_F(WlrootsDesktopDisplayTest, AnEntryForACompositorThatIsGoneIsSettled) {
  WlrootsModeJournal::Entry entry;
  entry.waylandDisplay = state_.filePath("no-compositor-here").toStdString();
  entry.output = HeadlessSway::kOutput;
  entry.identity = "headless/headless/";
  entry.originalCustom = true;
  entry.originalWidth = 1920;
  entry.originalHeight = 1080;
  entry.appliedWidth = 1280;
  entry.appliedHeight = 720;
  ASSERT_TRUE(journal_->record(entry));
  EXPECT_EQ(journal_->read(), entry);
  EXPECT_TRUE(desktopDisplays_->restorePending());
  EXPECT_FALSE(journal_->read());
}

// A host killed with its change in place: the guardian it started puts the original back once
// it is gone, with no help from the next start.
TEST_F(WlrootsDesktopDisplayTest, TheGuardianPutsTheOriginalBackWhenTheHostIsKilled) {
  const std::string guardian = TESSLINE_BIN_DIR "/tessline-guardian";
  ASSERT_EQ(::access(guardian.c_str(), X_OK), 0) << guardian;
  const DisplayID id = displays_->mainDisplay();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t host = ::fork();
  ASSERT_GE(host, 0);
  if (host == 0) {
    // The "host": its guardian inherits this environment, and finds the journal by it.
    ::close(ready[0]);
    ::setenv("XDG_STATE_HOME", state_.path().toStdString().c_str(), 1);
    auto journal = std::make_shared<WlrootsModeJournal>();
    journal->setGuardian(std::make_shared<RestoreGuardian>(guardian));
    const auto display = WlrootsDesktopDisplays(sway_->waylandDisplay(), journal).open(id);
    char applied = 0;
    if (display) {
      for (const DesktopMode& mode : display->candidateModes())
        if (mode.pixelWidth == 1280 && mode.pixelHeight == 720) applied = display->applyMode(mode.id) ? 1 : 0;
    }
    if (::write(ready[1], &applied, 1) != 1) ::_exit(2);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char applied = 0;
  const bool answered = ::read(ready[0], &applied, 1) == 1;
  ::close(ready[0]);
  if (!answered || !applied) {
    ::kill(host, SIGKILL);
    ::waitpid(host, nullptr, 0);
    FAIL() << "the host could not apply the size";
  }
  EXPECT_EQ(shown(), (Size{1280, 720}));
  const WlrootsModeJournal journal(state_.filePath("tessline/wlroots-display-mode").toStdString());
  EXPECT_TRUE(journal.read());
  ::kill(host, SIGKILL);
  ::waitpid(host, nullptr, 0);
  EXPECT_TRUE(waitUntilShown(kOriginal)) << "still " << shown();
  EXPECT_FALSE(journal.read());
}

}  // namespace
}  // namespace tessline::platform::desktop
