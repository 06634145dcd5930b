#pragma once

// A test on a headless sway of its own (HeadlessSway) whose seat has the host's virtual pointer
// and keyboard (WlrootsInput) from the start: sway has no other input devices, and a client that
// saw the seat without them misses what is posted before it has taken them up, so the input comes
// before any window. Each test gets a fresh compositor. Header-only.
//
// A fixture's own SetUp calls `SwayInputSuite::SetUp()` first and goes on only when
// `!HasFatalFailure()`.

#include <gtest/gtest.h>

#include <memory>

#include "HeadlessSway.h"
#include "platform/linux/WlrootsInput.h"

namespace tessline::testing {

class SwayInputSuite : public ::testing::Test {
 protected:
  void SetUp() override {
    sway_ = std::make_unique<HeadlessSway>();
    ASSERT_TRUE(sway_->ready()) << "headless sway did not come up; log in " << sway_->logs();
    auto input = platform::desktop::WlrootsInput::open(sway_->waylandDisplay());
    ASSERT_TRUE(input) << input.error().description;
    input_ = std::move(*input);
  }

  std::unique_ptr<HeadlessSway> sway_;
  std::shared_ptr<platform::desktop::WlrootsInput> input_;
};

}  // namespace tessline::testing
