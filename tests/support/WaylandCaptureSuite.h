#pragma once

// What the capture tests of the Wayland desktops (MutterCaptureTest, WlrootsCaptureTest) share:
// the program's Qt application, the solid window shown full-screen on the test's desktop, and
// the pictures of the stream under test kept in `delivered_` (see DeliveredSamples.h). The
// desktop itself is the fixture's own. Header-only.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <errno.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "DeliveredSamples.h"
#include "HeadlessWayland.h"
#include "platform/linux/QtLoop.h"

namespace tessline::testing {

class WaylandCaptureSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char* argv[] = {program_invocation_short_name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);  // lives for the whole program
  }

  // Shows tessline-solid-window on `desktop` in its two colours, `extra` arguments after them;
  // its standard error goes to `errorLog`.
  void showSolidWindow(const HeadlessWayland& desktop, const std::filesystem::path& errorLog,
                       std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments = {TESSLINE_BIN_DIR "/tessline-solid-window", "#2060c0", "#e08020"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    window_ = desktop.startClient(std::move(arguments), errorLog);
    ASSERT_TRUE(saysShown(*window_)) << "the Wayland window did not show; logs in " << desktop.logs() << "\n"
                                     << window_->transcript();
  }

  // What a stream under test is given: its pictures and how it ended by itself go to `delivered_`.
  std::function<void(platform::ScreenSample)> keepPictures() const {
    return [delivered = delivered_](platform::ScreenSample sample) { delivered->add(sample); };
  }
  std::function<void(Error)> keepEnd() const {
    return [delivered = delivered_](Error error) { delivered->end(error.description); };
  }

  // Starts `stream` and waits for its answer: its error, "no answer" when none came.
  std::optional<Error> start(platform::CaptureStream& stream) {
    std::optional<std::optional<Error>> started;
    stream.start([&](std::optional<Error> error) { started = error; });
    EXPECT_TRUE(platform::desktop::QtLoop::spinUntil([&] { return started.has_value(); }, platform::seconds(10)));
    return started ? *started : Error{"no answer"};
  }

  // Waits until the newest picture shows the window's two halves (showsSolidWindow).
  bool waitForPattern() {
    return platform::desktop::QtLoop::spinUntil(
        [&] {
          const auto sample = delivered_->last();
          return sample && !sample->image.empty() && showsSolidWindow(sample->image);
        },
        platform::seconds(20));
  }

  platform::desktop::QtLoop loop_;
  std::shared_ptr<DeliveredSamples> delivered_ = std::make_shared<DeliveredSamples>();
  std::unique_ptr<ChildProcess> window_;
};

}  // namespace tessline::testing
