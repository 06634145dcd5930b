#pragma once

// A test suite on a private Xvfb of its own (XvfbServer), started before the suite's first test
// and stopped after its last, so that its windows and pointer moves meet no other suite's. The
// server starts only when DISPLAY is set (scripts/test sets it to say that a display may be
// started); without it every test is skipped. A suite that needs more (a Qt application, say)
// adds it in its own SetUpTestSuite after calling this one's.
//
// A fixture's own SetUp calls `XvfbSuite::SetUp()` first and goes on only when
// `!IsSkipped() && !HasFatalFailure()`.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <string>

#include "../XvfbServer.h"

namespace tessline::testing {

// A screen as Xvfb's -screen takes it ("1920x1080x24"), usable as a template argument.
template <std::size_t N>
struct XvfbScreen {
  constexpr XvfbScreen(const char (&text)[N]) { std::copy_n(text, N, size); }
  char size[N];
};

template <XvfbScreen screen>
class XvfbSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv("DISPLAY")) server_ = new XvfbServer(screen.size);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (DISPLAY is unset)";
    ASSERT_TRUE(server_ && !server_->name().empty()) << "Xvfb did not start";
  }

  static inline XvfbServer* server_ = nullptr;
};

}  // namespace tessline::testing
