// Input on a wlroots desktop against a real headless sway (see HeadlessSway.h): clicks, wheel
// steps, keys and typed text posted through the virtual pointer and keyboard arrive in a
// full-screen Wayland window that logs what it gets (tests/support/EventLogWindow.cpp).

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/WlrootsInput.h"
#include "support/ChildProcess.h"
#include "support/SwayInputSuite.h"

namespace tessline::platform::desktop {
namespace {

using testing::ChildProcess;
using testing::HeadlessSway;
using MouseType = InputInjector::MouseType;

constexpr unsigned kQtShift = 0x02000000, kQtControl = 0x04000000;

std::string hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

class WlrootsInputTest : public testing::SwayInputSuite {
 protected:
  void SetUp() override {
    SwayInputSuite::SetUp();  // the input before the window
    if (HasFatalFailure()) return;
    window_ = sway_->startClient({TESSLINE_BIN_DIR "/tessline-event-log-window"}, sway_->clientDir() / "window.log");
    ASSERT_TRUE(window_->waitForLine([](const std::string& line) { return line == "shown 1920x1080"; },
                                     std::chrono::seconds(20)))
        << "the Wayland window did not show full-screen and focused:\n" << window_->transcript();
    // sway gives the pointer to a new window a moment after it is shown (and drops what comes
    // before): the pointer moves until the window says it came in.
    const auto entered = [&] {
      input_->postMouse({MouseType::moved, {10, 10}});
      return window_->waitForLine([](const std::string& line) { return line == "enter"; },
                                  std::chrono::milliseconds(200));
    };
    std::optional<std::size_t> at;
    for (int attempt = 0; attempt < 100 && !(at = entered()); ++attempt) {
    }
    ASSERT_TRUE(at) << "the pointer never came into the window:\n" << window_->transcript();
    seen_ = *at + 1;
  }

  void TearDown() override {
    if (HasFailure() && window_) ADD_FAILURE() << "the window said:\n" << window_->transcript() << "logs in " << sway_->logs();
    input_.reset();
    window_.reset();
    sway_.reset();
  }

  // Waits for the window's next line after those seen so far; empty when none comes.
  std::string next() {
    const auto at = window_->waitForLine([](const std::string&) { return true; }, std::chrono::seconds(10), seen_);
    if (!at) return {};
    seen_ = *at + 1;
    return window_->lines()[*at].text;
  }

  void click(double x, double y, MouseType down, MouseType up) {
    input_->postMouse({MouseType::moved, {x, y}});
    input_->postMouse({down, {x, y}, down == MouseType::leftDown ? 0 : 1, 1});
    input_->postMouse({up, {x, y}, down == MouseType::leftDown ? 0 : 1, 1});
  }

  std::unique_ptr<ChildProcess> window_;
  std::size_t seen_ = 0;  // lines before this one were read
};

// Presses and releases land where they were posted, with the button they were posted with (Qt:
// 1 left, 2 right), on either side of the output.
TEST_F(WlrootsInputTest, ClicksArriveAtTheirPointWithTheirButton) {
  click(300, 200, MouseType::leftDown, MouseType::leftUp);
  EXPECT_EQ(next(), "press 300 200 1");
  EXPECT_EQ(next(), "release 300 200 1");
  click(1500, 900, MouseType::rightDown, MouseType::rightUp);
  EXPECT_EQ(next(), "press 1500 900 2");
  EXPECT_EQ(next(), "release 1500 900 2");
}

// Wheel pixels become whole steps (Qt: 120 per step, positive up or left); a remainder waits
// for the next event of its axis.
TEST_F(WlrootsInputTest, ScrollPixelsBecomeWheelStepsWithTheRemainderCarried) {
  input_->postMouse({MouseType::moved, {700, 400}});
  input_->postScroll({96, 0});
  EXPECT_EQ(next(), "wheel 0 240");
  input_->postScroll({24, 0});  // half a step: nothing yet
  input_->postScroll({-48 * 2 - 24, 0});
  EXPECT_EQ(next(), "wheel 0 -240");
  input_->postScroll({0, -48});
  EXPECT_EQ(next(), "wheel -120 0");
}

// Mac key codes type their US characters, with Shift for the shifted level or the Shift flag
// and Control for Command; text types any character, the layout's or not.
TEST_F(WlrootsInputTest, KeysAndTypedTextArriveAsTheirCharacters) {
  struct Case {
    std::uint16_t keyCode;
    std::uint64_t flags;
    std::string logged;
  };
  const Case cases[] = {
      {0, 0, "key 61 mods 0"},                                         // a
      {0, ModifierFlags::shift, "key 41 mods " + hex(kQtShift)},       // A
      {18, ModifierFlags::shift, "key 21 mods " + hex(kQtShift)},      // !
      {36, 0, "key d mods 0"},                                         // Return
      {8, ModifierFlags::command, "key 3 mods " + hex(kQtControl)},    // c with Control
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    input_->postKey({c.keyCode, true, c.flags, {}});
    input_->postKey({c.keyCode, false, c.flags, {}});
    EXPECT_EQ(next(), c.logged);
  }
  // Text: a layout character, two it lacks (one typed twice, through the same borrowed key), and
  // a shifted one; a key-up with text types nothing.
  for (const std::string text : {"h", "é", "€", "é", "?"}) {
    input_->postKey({0, true, 0, text});
    input_->postKey({0, false, 0, text});
  }
  EXPECT_EQ(next(), "key 68 mods 0");
  EXPECT_EQ(next(), "key e9 mods 0");
  EXPECT_EQ(next(), "key 20ac mods 0");
  EXPECT_EQ(next(), "key e9 mods 0");
  EXPECT_EQ(next(), "key 3f mods " + hex(kQtShift));
  input_->postKey({0, true, 0, {}});
  input_->postKey({0, false, 0, {}});
  EXPECT_EQ(next(), "key 61 mods 0") << "a key after the text arrives as itself, with nothing typed between";
}

}  // namespace
}  // namespace tessline::platform::desktop
