// The capture of a GNOME Wayland session against a real headless Mutter (see HeadlessMutter.h):
// a full-screen Wayland window painted in two known colours, read back through Mutter's
// screen-cast stream over PipeWire.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>

#include <cstring>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "support/ChildProcess.h"
#include "support/DeliveredSamples.h"
#include "support/HeadlessMutter.h"
#include "platform/linux/MutterCaptureStream.h"
#include "platform/linux/QtLoop.h"

namespace tessline::platform::desktop {
namespace {

using testing::ChildProcess;
using testing::HeadlessMutter;

using testing::DeliveredSamples;
using testing::near;
constexpr std::uint32_t kTop = testing::kSolidTop, kBottom = testing::kSolidBottom;

class MutterCaptureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "MutterCaptureTest";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);  // lives for the whole program
  }

  void SetUp() override {
    mutter_ = std::make_unique<HeadlessMutter>();
    ASSERT_TRUE(mutter_->ready()) << "headless mutter did not come up; logs in " << mutter_->logs();
    // The PipeWire consumer finds the session's daemon through the runtime folder.
    ::setenv("PIPEWIRE_RUNTIME_DIR", mutter_->runtimeDir().c_str(), 1);
    bus_ = QDBusConnection::connectToBus(QString::fromStdString(mutter_->busAddress()), QStringLiteral("capture"));
    ASSERT_TRUE(bus_.isConnected());
  }

  void TearDown() override {
    QDBusConnection::disconnectFromBus(QStringLiteral("capture"));
    window_.reset();
    mutter_.reset();
    ::unsetenv("PIPEWIRE_RUNTIME_DIR");
  }

  void showWindow() {
    window_ = mutter_->startClient({TESSLINE_BIN_DIR "/tessline-solid-window", "#2060c0", "#e08020"},
                                   mutter_->runtimeDir() / "window.log");
    ASSERT_TRUE(testing::saysShown(*window_)) << "the Wayland window did not show; logs in " << mutter_->logs() << "\n"
                                              << window_->transcript();
  }

  std::shared_ptr<MutterCaptureStream> startStream(CaptureSettings settings) {
    auto stream = std::make_shared<MutterCaptureStream>(
        loop_, bus_, QString(), settings, [delivered = delivered_](Error error) { delivered->end(error.description); });
    EXPECT_FALSE(stream->addScreenOutput([delivered = delivered_](ScreenSample sample) { delivered->add(sample); }));
    std::optional<std::optional<Error>> started;
    stream->start([&](std::optional<Error> error) { started = error; });
    EXPECT_TRUE(QtLoop::spinUntil([&] { return started.has_value(); }, seconds(10)));
    EXPECT_TRUE(started && !*started) << (started && *started ? (*started)->description : "no answer");
    return stream;
  }

  // Waits until the newest picture shows the window's two halves (testing::showsSolidWindow).
  bool waitForPattern() {
    return QtLoop::spinUntil(
        [&] {
          const auto sample = delivered_->last();
          return sample && !sample->image.empty() && testing::showsSolidWindow(sample->image);
        },
        seconds(20));
  }

  std::unique_ptr<HeadlessMutter> mutter_;
  QDBusConnection bus_{QString()};
  QtLoop loop_;
  std::shared_ptr<DeliveredSamples> delivered_ = std::make_shared<DeliveredSamples>();
  std::unique_ptr<ChildProcess> window_;
};

// The whole virtual monitor at its own size, showing the window's pattern; then, with nothing
// moving, no further picture (Mutter 43 sends no damage, so equal buffers must be dropped here).
TEST_F(MutterCaptureTest, DeliversTheMonitorsPixelsAndNothingWhileTheScreenIsStill) {
  showWindow();
  auto stream = startStream(CaptureSettings{});
  ASSERT_TRUE(waitForPattern()) << "pictures: " << delivered_->count();
  testing::expectTheWholeOutputThenNothingWhileStill(*delivered_, *stream);
}

// Scaled to the settings' size: the same pattern at half size.
TEST_F(MutterCaptureTest, ScalesToTheOutputSize) {
  showWindow();
  CaptureSettings settings;
  settings.width = 960;
  settings.height = 540;
  auto stream = startStream(settings);
  ASSERT_TRUE(waitForPattern()) << "pictures: " << delivered_->count();
  const ScreenSample sample = *delivered_->last();
  EXPECT_EQ(sample.image.width, 960);
  EXPECT_EQ(sample.image.height, 540);
}

}  // namespace
}  // namespace tessline::platform::desktop
