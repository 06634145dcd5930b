// The capture of a GNOME Wayland session against a real headless Mutter (see HeadlessMutter.h):
// a full-screen Wayland window painted in two known colours, read back through Mutter's
// screen-cast stream over PipeWire.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>

#include <cstring>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "support/ChildProcess.h"
#include "support/HeadlessMutter.h"
#include "platform/linux/MutterCaptureStream.h"
#include "platform/linux/QtLoop.h"

namespace tessline::platform::desktop {
namespace {

using testing::ChildProcess;
using testing::HeadlessMutter;

constexpr std::uint32_t kTop = 0x2060c0, kBottom = 0xe08020;

bool near(const Image& image, int x, int y, std::uint32_t rgb) {
  const std::uint8_t* p = image.pixel(x, y);
  const int want[3] = {static_cast<int>(rgb & 0xff), static_cast<int>(rgb >> 8 & 0xff),
                       static_cast<int>(rgb >> 16 & 0xff)};
  for (int i = 0; i < 3; ++i)
    if (std::abs(p[i] - want[i]) > 2) return false;
  return true;
}

// What the pixel thread delivered, kept for the test's thread: copies of the pictures (a stream
// lends them only while the handler runs).
struct Delivered {
  std::mutex mutex;
  std::vector<ScreenSample> samples;

  void add(const ScreenSample& sample) {
    ScreenSample copy = sample;
    if (!sample.image.empty()) {
      copy.image = Image::allocate(sample.image.width, sample.image.height);
      for (int y = 0; y < sample.image.height; ++y)
        std::memcpy(copy.image.row(y), sample.image.row(y), static_cast<std::size_t>(sample.image.width) * 4);
    }
    std::lock_guard lock(mutex);
    samples.push_back(std::move(copy));
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return samples.size();
  }
  std::optional<ScreenSample> last() {
    std::lock_guard lock(mutex);
    if (samples.empty()) return std::nullopt;
    return samples.back();
  }
};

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
    ChildProcess::Options options;
    options.arguments = {TESSLINE_BIN_DIR "/tessline-solid-window", "#2060c0", "#e08020"};
    options.environment = mutter_->environment();
    options.environment.push_back("QT_QPA_PLATFORM=wayland");
    options.errorLog = mutter_->runtimeDir() / "window.log";
    window_ = std::make_unique<ChildProcess>(std::move(options));
    ASSERT_TRUE(window_->waitForLine([](const std::string& line) { return line.rfind("shown", 0) == 0; },
                                     std::chrono::seconds(20)))
        << "the Wayland window did not show; logs in " << mutter_->logs();
  }

  std::shared_ptr<MutterCaptureStream> startStream(CaptureSettings settings) {
    auto stream = std::make_shared<MutterCaptureStream>(loop_, bus_, QString(), settings, [this](Error error) {
      std::lock_guard lock(delivered_->mutex);
      ended_ = error.description;
    });
    EXPECT_FALSE(stream->addScreenOutput([delivered = delivered_](ScreenSample sample) { delivered->add(sample); }));
    std::optional<std::optional<Error>> started;
    stream->start([&](std::optional<Error> error) { started = error; });
    EXPECT_TRUE(QtLoop::spinUntil([&] { return started.has_value(); }, seconds(10)));
    EXPECT_TRUE(started && !*started) << (started && *started ? (*started)->description : "no answer");
    return stream;
  }

  // Waits until the newest picture shows the window's two halves out to the monitor's corners:
  // the window may show once at another size before it is made full-screen.
  bool waitForPattern() {
    return QtLoop::spinUntil(
        [&] {
          auto sample = delivered_->last();
          if (!sample || sample->image.empty()) return false;
          const Image& image = sample->image;
          const int right = image.width - 1, bottom = image.height - 1;
          return near(image, image.width / 2, image.height / 4, kTop) &&
                 near(image, image.width / 2, image.height * 3 / 4, kBottom) && near(image, 0, 0, kTop) &&
                 near(image, right, bottom, kBottom);
        },
        seconds(20));
  }

  std::unique_ptr<HeadlessMutter> mutter_;
  QDBusConnection bus_{QString()};
  QtLoop loop_;
  std::shared_ptr<Delivered> delivered_ = std::make_shared<Delivered>();
  std::string ended_;
  std::unique_ptr<ChildProcess> window_;
};

// The whole virtual monitor at its own size, showing the window's pattern; then, with nothing
// moving, no further picture (Mutter 43 sends no damage, so equal buffers must be dropped here).
TEST_F(MutterCaptureTest, DeliversTheMonitorsPixelsAndNothingWhileTheScreenIsStill) {
  showWindow();
  auto stream = startStream(CaptureSettings{});
  ASSERT_TRUE(waitForPattern()) << "pictures: " << delivered_->count();
  const ScreenSample sample = *delivered_->last();
  EXPECT_EQ(sample.image.width, 1920);
  EXPECT_EQ(sample.image.height, 1080);
  EXPECT_EQ(sample.status, ScreenSample::FrameStatus::complete);
  // Both halves over the whole width: the window covers the monitor edge to edge.
  EXPECT_TRUE(near(sample.image, 0, 0, kTop));
  EXPECT_TRUE(near(sample.image, 1919, 539, kTop));
  EXPECT_TRUE(near(sample.image, 0, 540, kBottom));
  EXPECT_TRUE(near(sample.image, 1919, 1079, kBottom));

  QtLoop::spinUntil([] { return false; }, seconds(1));  // let the first pictures settle
  const std::size_t settled = delivered_->count();
  QtLoop::spinUntil([] { return false; }, seconds(2));
  EXPECT_EQ(delivered_->count(), settled) << "pictures of a still screen were sent";

  bool stopped = false;
  stream->stop([&](std::optional<Error> error) {
    EXPECT_FALSE(error);
    stopped = true;
  });
  EXPECT_TRUE(QtLoop::spinUntil([&] { return stopped; }, seconds(10)));
  std::lock_guard lock(delivered_->mutex);
  EXPECT_EQ(ended_, "") << "the stream ended by itself";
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
