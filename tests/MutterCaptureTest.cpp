// The capture of a GNOME Wayland session against a real headless Mutter (see HeadlessMutter.h):
// a full-screen Wayland window painted in two known colours, read back through Mutter's
// screen-cast stream over PipeWire.

#include <gtest/gtest.h>

#include <QDBusConnection>

#include <cstdlib>
#include <memory>
#include <optional>

#include "support/HeadlessMutter.h"
#include "support/WaylandCaptureSuite.h"
#include "platform/linux/MutterCaptureStream.h"
#include "platform/linux/QtLoop.h"

namespace tessline::platform::desktop {
namespace {

using testing::HeadlessMutter;

class MutterCaptureTest : public testing::WaylandCaptureSuite {
 protected:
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

  void showWindow() { showSolidWindow(*mutter_, mutter_->runtimeDir() / "window.log"); }

  std::shared_ptr<MutterCaptureStream> startStream(CaptureSettings settings) {
    auto stream = std::make_shared<MutterCaptureStream>(loop_, bus_, QString(), settings, keepEnd());
    EXPECT_FALSE(stream->addScreenOutput(keepPictures()));
    const std::optional<Error> error = start(*stream);
    EXPECT_FALSE(error) << (error ? error->description : "");
    return stream;
  }

  std::unique_ptr<HeadlessMutter> mutter_;
  QDBusConnection bus_{QString()};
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
