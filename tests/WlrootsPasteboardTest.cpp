// The clipboard of a wlroots desktop against a real headless sway (see HeadlessSway.h), with
// wl-clipboard's wl-copy and wl-paste as the other programs on the desktop.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/QtLoop.h"
#include "platform/linux/WlrootsPasteboard.h"
#include "support/ChildProcess.h"
#include "support/HeadlessSway.h"

namespace tessline::platform::desktop {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::HeadlessSway;

class WlrootsPasteboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "WlrootsPasteboardTest";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);  // lives for the whole program
  }

  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/wl-copy")) GTEST_SKIP() << "wl-clipboard is not installed";
    sway_ = std::make_unique<HeadlessSway>();
    ASSERT_TRUE(sway_->ready()) << "headless sway did not come up; log in " << sway_->logs();
    auto pasteboard = WlrootsPasteboard::open(sway_->waylandDisplay());
    ASSERT_TRUE(pasteboard) << pasteboard.error().description;
    pasteboard_ = std::move(*pasteboard);
  }

  void TearDown() override {
    copier_.reset();
    pasteboard_.reset();
    sway_.reset();
  }

  std::unique_ptr<ChildProcess> run(std::vector<std::string> arguments, std::string input = {}) const {
    ChildProcess::Options options;
    options.arguments = std::move(arguments);
    options.environment = sway_->environment();
    options.input = std::move(input);
    options.errorLog = sway_->clientDir() / "wl-clipboard.log";
    return std::make_unique<ChildProcess>(std::move(options));
  }

  // Another program copies: wl-copy owns the clipboard for as long as it runs. It has taken it
  // once a paste gives its text (the host offers the same types, so the types alone do not
  // tell), or, for what is not text, once the clipboard offers that type first.
  void copyElsewhere(const std::string& content, const std::string& type = "text/plain;charset=utf-8") {
    copier_ = run({"/usr/bin/wl-copy", "--foreground", "--type", type}, content);
    const bool text = type.rfind("text/", 0) == 0;
    ASSERT_TRUE(QtLoop::spinUntil(
        [&] {
          auto probe = text ? run({"/usr/bin/wl-paste", "--no-newline", "--type", type})
                            : run({"/usr/bin/wl-paste", "--list-types"});
          if (!probe->waitExit(10s) || probe->lineCount() == 0) return false;
          return probe->lines().front().text == (text ? content : type);
        },
        20s))
        << "wl-copy did not take the clipboard";
  }

  // What another program pastes, with the host's loop running to hand its text over.
  std::optional<std::string> pasteElsewhere() const {
    auto paste = run({"/usr/bin/wl-paste", "--no-newline"});
    std::optional<int> ended;
    QtLoop::spinUntil(
        [&] {
          ended = paste->waitExit(0s);
          return ended.has_value();
        },
        20s);
    if (!ended || !WIFEXITED(*ended) || WEXITSTATUS(*ended) != 0) return std::nullopt;
    std::string text;
    for (const auto& line : paste->lines()) text += (text.empty() ? "" : "\n") + line.text;
    return text;
  }

  std::unique_ptr<HeadlessSway> sway_;
  std::unique_ptr<WlrootsPasteboard> pasteboard_;
  std::unique_ptr<ChildProcess> copier_;
};

// Another program's text is read as it is, without keyboard focus; the host's text is pasted by
// another program; once another program copies again, the host reads that.
TEST_F(WlrootsPasteboardTest, TextGoesBothWaysAndTheLatestOwnerWins) {
  const std::string elsewhere = "copied in the window \u2713 \u00e9\u20ac";
  copyElsewhere(elsewhere);
  EXPECT_EQ(pasteboard_->readText(), elsewhere);

  const std::string fromViewer = "Gr\u00fc\u00dfe vom iPhone \u2014 \u2713";
  pasteboard_->clear();
  ASSERT_TRUE(pasteboard_->writeText(fromViewer));
  EXPECT_EQ(pasteElsewhere(), fromViewer);
  EXPECT_EQ(pasteboard_->readText(), fromViewer);
  EXPECT_EQ(pasteElsewhere(), fromViewer) << "a second paste gets it too";

  copyElsewhere("later");
  EXPECT_EQ(pasteboard_->readText(), "later") << "the host no longer owns the clipboard";
}

// What is not UTF-8 text reads as none: no clipboard yet, an image, bytes that are not UTF-8,
// an emptied clipboard.
TEST_F(WlrootsPasteboardTest, NothingOrNoTextReadsAsNone) {
  EXPECT_EQ(pasteboard_->readText(), std::nullopt) << "nothing copied yet";

  copyElsewhere("\x89PNG\r\n", "image/png");
  EXPECT_EQ(pasteboard_->readText(), std::nullopt) << "an image";

  copyElsewhere("caf\xe9", "text/plain;charset=utf-8");
  EXPECT_EQ(pasteboard_->readText(), std::nullopt) << "Latin-1 bytes";

  copyElsewhere("some text");
  ASSERT_EQ(pasteboard_->readText(), "some text");
  copier_.reset();
  auto cleared = run({"/usr/bin/wl-copy", "--clear"});
  ASSERT_TRUE(cleared->waitExit(10s));
  EXPECT_TRUE(QtLoop::spinUntil([&] { return !pasteboard_->readText(); }, 10s)) << "an emptied clipboard";
}

}  // namespace
}  // namespace tessline::platform::desktop
