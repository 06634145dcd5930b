/*
 * Drives a `DisplayCapture` against fakes of the loop, the capture service, the displays and the
 * encoder, and checks both what the service's stream was told and what came back to the host. The
 * handlers given to the capture append to vectors in the fixture, so a test acts, runs the loop
 * and then compares the records. Work that the capture posts stays pending until the test calls
 * `runUntilIdle` or `advance`, which makes the moment between posting and delivery observable. The
 * parameterised suites hold the numeric rules for size, density and quality; the plain tests cover
 * the order of events around starting, reconfiguring and stopping.
 */
#include "capture/DisplayCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fake/FakeCapture.h"
#include "platform/fake/FakeDisplays.h"
#include "platform/fake/FakeJpegEncoder.h"
#include "platform/fake/FakeLoop.h"

namespace tessline::capture {
namespace {

using platform::CaptureSettings;
using platform::Image;
using platform::ScreenSample;
using platform::seconds;
using platform::fake::FakeCapture;
using platform::fake::FakeCaptureStream;
using platform::fake::FakeDisplays;
using platform::fake::FakeJpegEncoder;
using platform::fake::FakeLoop;
using FrameStatus = ScreenSample::FrameStatus;

constexpr DisplayID kDisplay = 7;
constexpr WindowID kWindow = 41;

// Meets the three conditions of the frame rule at once: a valid sample, status `complete` and a
// picture that exists. Tests of rejected samples build theirs by hand and break one of these at a
// time.
ScreenSample completeSample(int width, int height) {
  return {true, FrameStatus::complete, Image::allocate(width, height)};
}

// The capture's handlers hold a raw `this` to the fixture, so a capture must not outlive the test
// body that made it. The tests keep it in a local variable for that reason.
class DisplayCaptureTest : public testing::Test {
 protected:
  // Both sources are registered with the capture service alone. Nothing is added to `displays`
  // here, so a test that reads bounds, modes or screens has to fill that fake first.
  DisplayCaptureTest() {
    service.addDisplay(kDisplay, {0, 0, 1512, 982}, 2);
    service.addWindow(kWindow, {100, 50, 800, 600}, 2);
  }

  // Leaves `onAudio` empty unless asked, which is how a capture is told to take no sound. The
  // factory hands out the fixture's one `encoder`, so a test can script its answers and read its
  // calls without knowing which stream used it.
  std::shared_ptr<DisplayCapture> make(bool withAudio = false) {
    DisplayCapture::AudioHandler onAudio;
    if (withAudio) onAudio = [this](Bytes chunk) { chunks.push_back(std::move(chunk)); };
    auto capture = DisplayCapture::make(
        {loop, service, displays, [this] { ++encodersMade; return encoder; }}, [this](ByteChain jpeg) { frames.push_back(jpeg.flatten()); },
        std::move(onAudio), [this](Error error) { errors.push_back(error); });
    capture->setOnPointerConfiguration([this](bool viewerDraws) { pointer.push_back(viewerDraws); });
    return capture;
  }

  // A display capture that has started; its stream is `stream()`.
  std::shared_ptr<DisplayCapture> running(bool sharp = true) {
    // Runs the loop because the start completes through it; without that the capture would not be
    // ready, and a geometry change would wait instead of scheduling a reconfiguration. The
    // completion leaves one entry in `starts`, and the start itself leaves one `false` in
    // `pointer`, which later expectations have to count.
    auto capture = make();
    capture->startDisplay(kDisplay, {}, sharp, [this](std::optional<Error> error) { starts.push_back(error); });
    loop.runUntilIdle();
    EXPECT_TRUE(capture->ready());
    return capture;
  }

  // The stream made last, which stays reachable after the capture has let go of it; that is how
  // tests look at a stream after `stop()` or `reset()`. A stream must have been made before, since
  // the pointer is not checked here. Once a second capture starts, this names the second stream.
  FakeCaptureStream& stream() { return *service.lastStream(); }

  // Declared before `service`, which is constructed with a reference to it; members are
  // initialised in declaration order.
  FakeLoop loop;
  FakeCapture service{loop};
  FakeDisplays displays;
  std::shared_ptr<FakeJpegEncoder> encoder = std::make_shared<FakeJpegEncoder>();
  int encodersMade = 0;
  std::vector<Bytes> frames;
  std::vector<Bytes> chunks;
  std::vector<Error> errors;
  // One entry per configuration that took effect, at the start or by a later update; `true` means
  // that the viewer draws the pointer. A failed start or update adds nothing.
  std::vector<bool> pointer;
  // One entry per completion, with `nullopt` for success, so the size shows whether a completion
  // ran exactly once.
  std::vector<std::optional<Error>> starts;
};

// --- Output size -------------------------------------------------------------------------------

struct SizeCase {
  // In points, while `edge`, `width` and `height` are in pixels; `density` converts between them.
  // `interval` is in seconds.
  Size source;
  double density;
  int edge;
  int width, height;
  double interval;
};

class OutputSizeTest : public DisplayCaptureTest, public testing::WithParamInterface<SizeCase> {};

// The expected scale is the smaller of `density` and `edge` divided by the longer side, and the
// products are cut down to even numbers. For 1512 × 982 and edge 1280 the scale is 1280 / 1512 ≈
// 0.8466, so the height is 831.3, then 831, then 830. With edge 3840 the quotient 2.54 exceeds the
// density 2, which gives 3024 × 1964.
TEST_P(OutputSizeTest, FollowsTheSizeRule) {
  const SizeCase& c = GetParam();
  auto capture = make();
  capture->updateSource(c.source, c.density);
  const CaptureSettings settings = capture->makeConfiguration(c.edge);
  EXPECT_EQ(settings.width, c.width);
  EXPECT_EQ(settings.height, c.height);
  EXPECT_EQ(settings.minimumFrameInterval, seconds(c.interval));
}

// The 0.9-point case separates the two rules for tiny sources: taking the edge itself as the scale
// gives 0.9 × 4 = 3.6, then 3, then 2, whereas dividing by the side would give 4. The empty source
// checks that a size of zero still yields a 2 × 2 picture.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputSizeTest,
    testing::Values(
        // A 1512 × 982-point display at density 2.
        SizeCase{{1512, 982}, 2, 1920, 1920, 1246, 1.0 / 20},  // 1246.98 → 1246
        SizeCase{{1512, 982}, 2, 1280, 1280, 830, 1.0 / 20},
        SizeCase{{1512, 982}, 2, 3840, 3024, 1964, 1.0 / 12},  // never beyond native pixels
        // A 1920 × 1080 display at density 1 is never enlarged.
        SizeCase{{1920, 1080}, 1, 1920, 1920, 1080, 1.0 / 20},
        SizeCase{{1920, 1080}, 1, 2560, 1920, 1080, 1.0 / 20},
        SizeCase{{1920, 1080}, 1, 3840, 1920, 1080, 1.0 / 20},
        SizeCase{{1920, 1080}, 1, 960, 960, 540, 1.0 / 20},
        // Odd dimensions round down to even; below 2 becomes 2.
        SizeCase{{3, 1}, 1, 1920, 2, 2, 1.0 / 20},
        SizeCase{{801, 601}, 1, 1920, 800, 600, 1.0 / 20},
        // The interval switches above 1920 on the longer side.
        SizeCase{{1920, 1000}, 1, 3840, 1920, 1000, 1.0 / 20},
        SizeCase{{1922, 1000}, 1, 3840, 1922, 1000, 1.0 / 12},
        SizeCase{{1000, 1922}, 1, 3840, 1000, 1922, 1.0 / 12},
        // Below 1 point the edge is not divided by the side: density, or the edge when smaller.
        SizeCase{{0.9, 0.9}, 8, 4, 2, 2, 1.0 / 20},
        SizeCase{{0.5, 0.25}, 2, 1920, 2, 2, 1.0 / 20},
        SizeCase{{0, 0}, 2, 1920, 2, 2, 1.0 / 20}));

// The first three flags are what the host chooses, the last two what must come out. `withAudio`
// means that a sound handler is given, which a window source overrides.
struct SettingsCase {
  const char* name;
  bool windowOnly;
  bool viewerDrawsPointer;
  bool withAudio;
  bool showsCursor;
  bool capturesAudio;
};

class SettingsTest : public DisplayCaptureTest, public testing::WithParamInterface<SettingsCase> {};

// The cursor is in the picture when the source is a display and the viewer does not draw the
// pointer itself. Sound needs a display as well as a handler. No start is needed, because
// `makeConfiguration` works from the fields alone.
TEST_P(SettingsTest, FollowTheSourceAndPointerChoice) {
  const SettingsCase& c = GetParam();
  auto capture = make(c.withAudio);
  capture->setWindowOnly(c.windowOnly);
  capture->setViewerDrawsPointer(c.viewerDrawsPointer);
  capture->updateSource({1000, 800}, 1);
  const CaptureSettings s = capture->makeConfiguration(1920);

  EXPECT_EQ(s.showsCursor, c.showsCursor);
  EXPECT_EQ(s.capturesAudio, c.capturesAudio);
  EXPECT_EQ(s.ignoreShadowsSingleWindow, c.windowOnly);
  EXPECT_EQ(s.ignoreGlobalClipSingleWindow, c.windowOnly);
  EXPECT_EQ(s.shouldBeOpaque, c.windowOnly);
  // For a display the option stays unset, which is not the same as `false`; the comparison with
  // `nullopt` keeps the two apart.
  EXPECT_EQ(s.includeChildWindows, c.windowOnly ? std::optional<bool>(false) : std::nullopt);
  // From here on the values are the same for every case, whatever the source or the pointer
  // choice.
  EXPECT_EQ(s.captureResolution, CaptureSettings::Resolution::best);
  EXPECT_EQ(s.queueDepth, 3);
  EXPECT_TRUE(s.excludesCurrentProcessAudio);
  EXPECT_EQ(s.sampleRate, 48000);
  EXPECT_EQ(s.channelCount, 1);
  EXPECT_EQ(s.pixelFormat, CaptureSettings::PixelFormat::bgra);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsTest,
    testing::Values(SettingsCase{"displayWithSound", false, false, true, true, true},
                    SettingsCase{"displayViewerPointer", false, true, false, false, false},
                    SettingsCase{"windowNeverCursorNorSound", true, false, true, false, false},
                    SettingsCase{"windowViewerPointer", true, true, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Starting ----------------------------------------------------------------------------------

TEST_F(DisplayCaptureTest, StartsADisplayAtTheSharpOrBalancedEdge) {
  // The capture of one round is destroyed before the next round starts, and `stream()` then names
  // the newer stream. `pointer` is not cleared in between, so it ends with one entry per round.
  for (const auto& [sharp, edge, width] : {std::tuple{true, 1920, 1920}, std::tuple{false, 1280, 1280}}) {
    auto capture = running(sharp);
    EXPECT_EQ(capture->activeEdge(), edge);
    EXPECT_EQ(capture->source(), (Size{1512, 982}));
    EXPECT_EQ(capture->density(), 2);
    EXPECT_EQ(stream().filter.display, kDisplay);
    ASSERT_EQ(stream().configurations.size(), 1u);
    EXPECT_EQ(stream().configurations[0].width, width);
    EXPECT_TRUE(stream().hasScreenOutput());
    EXPECT_FALSE(stream().hasAudioOutput());
    EXPECT_EQ(stream().startCalls, 1);
  }
  EXPECT_THAT(pointer, testing::ElementsAre(false, false));  // the picture shows the cursor
}

TEST_F(DisplayCaptureTest, StartUsesTheRequestedEdgeAndPassesTheExcludedApplications) {
  auto capture = make(true);
  // Set before the start, so it takes precedence over the edge that `sharp` would choose, here
  // 1280.
  capture->setRequestedEdge(3840);
  capture->setViewerDrawsPointer(true);
  capture->startDisplay(kDisplay, {"app.tessline.host"}, false, {});
  loop.runUntilIdle();
  // `activeEdge` records the limit that was asked for, not the width that came out: the display
  // has 1512 × 2 = 3024 native pixels, so the picture stays below the edge of 3840.
  EXPECT_EQ(capture->activeEdge(), 3840);
  EXPECT_EQ(stream().configurations[0].width, 3024);
  EXPECT_FALSE(stream().configurations[0].showsCursor);
  EXPECT_THAT(stream().filter.excludedBundleIdentifiers, testing::ElementsAre("app.tessline.host"));
  EXPECT_TRUE(stream().hasAudioOutput());
  EXPECT_THAT(pointer, testing::ElementsAre(true));
}

// A sound handler is given on purpose, to show that the window source alone turns sound off:
// neither the setting nor an audio output appears. `startWindow` sets `windowOnly` without help
// from the test.
TEST_F(DisplayCaptureTest, StartsAWindowWithoutSoundOrCursor) {
  auto capture = make(true);
  capture->startWindow(kWindow, true, {});
  loop.runUntilIdle();
  ASSERT_TRUE(capture->ready());
  EXPECT_TRUE(capture->windowOnly());
  EXPECT_EQ(stream().filter.window, kWindow);
  EXPECT_EQ(capture->source(), (Size{800, 600}));
  // 800 points at density 2; the sharp edge of 1920 is larger and does not limit it.
  EXPECT_EQ(stream().configurations[0].width, 1600);
  EXPECT_FALSE(stream().configurations[0].showsCursor);
  EXPECT_FALSE(stream().configurations[0].capturesAudio);
  EXPECT_FALSE(stream().hasAudioOutput());
  EXPECT_THAT(pointer, testing::ElementsAre(false));  // the viewer draws nothing for a window
}

// `startCalls` tells how far the attempt got: 0 when an output could not be added, since the
// stream is then never asked to start, and 1 when the start itself was refused.
struct StartFailureCase {
  const char* name;
  bool window;
  FakeCaptureStream::Script script;
  const char* message;
  int startCalls;
};

class StartFailureTest : public DisplayCaptureTest,
                         public testing::WithParamInterface<StartFailureCase> {};

TEST_P(StartFailureTest, FailsTheStartAndLeavesNoStream) {
  const StartFailureCase& c = GetParam();
  service.streamScript = c.script;
  auto capture = make(true);
  if (c.window) {
    // No window 99 is registered with the service, so making the content filter fails before any
    // stream is configured.
    capture->startWindow(99, true, [this](auto error) { starts.push_back(error); });
  } else {
    capture->startDisplay(kDisplay, {}, true, [this](auto error) { starts.push_back(error); });
  }
  EXPECT_TRUE(starts.empty()) << "completions never run inside the call";
  loop.runUntilIdle();
  ASSERT_EQ(starts.size(), 1u);
  ASSERT_TRUE(starts[0].has_value());
  EXPECT_EQ(starts[0]->description, c.message);
  EXPECT_FALSE(capture->ready());
  EXPECT_FALSE(capture->hasStream());
  // May be null: when the filter cannot be made, there need not be a stream to look at.
  if (auto* made = service.lastStream()) {
    EXPECT_EQ(made->startCalls, c.startCalls);
  }
  EXPECT_TRUE(pointer.empty());

  // Stopping after a failed start finds nothing to stop and must still run its completion, without
  // an error.
  bool stopped = false;
  capture->stop([&](auto error) { stopped = !error; });
  loop.runUntilIdle();
  EXPECT_TRUE(stopped);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartFailureTest,
    testing::Values(
        StartFailureCase{"screenOutput", false, {.screenOutputError = Error{"no screen"}}, "no screen", 0},
        StartFailureCase{"audioOutput", false, {.audioOutputError = Error{"no sound"}}, "no sound", 0},
        StartFailureCase{"start", false, {.startError = Error{"denied"}}, "denied", 1},
        StartFailureCase{"windowGone", true, {}, "The window is no longer available.", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Holds the stream's start open so that a geometry change and `stop()` both fall into the gap. The
// late answer must complete the start once, yet must not make the capture ready, report a pointer
// configuration or apply the waiting change. The 2 s advance is well past the 250 ms delay, so a
// reconfiguration scheduled by mistake would show up as a second configuration.
TEST_F(DisplayCaptureTest, StopDuringTheStartLeavesItStoppedWithoutReconfiguring) {
  service.streamScript.holdStart = true;
  auto capture = make();
  capture->startDisplay(kDisplay, {}, true, [this](auto error) { starts.push_back(error); });
  capture->updateSource({1000, 500}, 1);  // a change that would otherwise be applied after the start
  std::vector<std::optional<Error>> stops;
  capture->stop([&](auto error) { stops.push_back(error); });
  EXPECT_FALSE(capture->hasStream());

  stream().completeStart();
  loop.advance(2.0);
  EXPECT_EQ(starts.size(), 1u);
  EXPECT_EQ(stops.size(), 1u);
  EXPECT_FALSE(capture->ready());
  EXPECT_FALSE(capture->resizing());
  EXPECT_EQ(stream().configurations.size(), 1u);
  EXPECT_EQ(stream().stopCalls, 1);
  EXPECT_TRUE(pointer.empty());
}

// A change before the capture is ready raises the revision but starts no delay. The successful
// start has to notice that the settings are out of date and schedule the update itself; otherwise
// the stream would keep the size it was started with.
TEST_F(DisplayCaptureTest, AChangeDuringTheStartIsAppliedAfterIt) {
  service.streamScript.holdStart = true;
  auto capture = make();
  capture->startDisplay(kDisplay, {}, true, {});
  capture->updateSource({1000, 500}, 1);
  EXPECT_FALSE(capture->resizing()) << "not ready yet";
  stream().completeStart();
  loop.runUntilIdle();
  EXPECT_TRUE(capture->ready());
  loop.advance(0.25);
  ASSERT_EQ(stream().configurations.size(), 2u);
  EXPECT_EQ(stream().configurations[1].width, 1000);
  EXPECT_EQ(stream().configurations[1].height, 500);
}

// --- Reconfiguration ---------------------------------------------------------------------------

TEST_F(DisplayCaptureTest, TwoChangesAHundredMillisecondsApartGiveOneReconfiguration) {
  // The delay counts from the first change, and the second one does not restart it: 0.1 + 0.149 =
  // 0.249 s is still too early, and one more millisecond completes the 250. A delay that restarted
  // would hold back the update for as long as a user keeps dragging.
  auto capture = running();
  capture->updateSource({1440, 900}, 2);
  loop.advance(0.1);
  capture->updateSource({1280, 800}, 2);
  loop.advance(0.149);
  EXPECT_EQ(stream().configurations.size(), 1u) << "not before 250 ms after the first change";
  loop.advance(0.001);
  ASSERT_EQ(stream().configurations.size(), 2u);
  EXPECT_EQ(stream().configurations[1].width, 1920);
  EXPECT_EQ(stream().configurations[1].height, 1200);
  loop.advance(2.0);
  EXPECT_EQ(stream().configurations.size(), 2u);
  // Both sizes come to 1920 × 1200 (1440 × 1.333 and 1280 × 1.5), so it is the equal revisions
  // that show the single update covered the second change too.
  EXPECT_EQ(capture->activeRevision(), capture->geometryRevision());
  EXPECT_FALSE(capture->resizing());
  EXPECT_THAT(pointer, testing::ElementsAre(false, false));  // after the start and the update
}

TEST_F(DisplayCaptureTest, TheSameGeometryChangesNothing) {
  auto capture = running();
  const auto revision = capture->geometryRevision();
  capture->updateSource({1512, 982}, 2);
  EXPECT_EQ(capture->geometryRevision(), revision);
  EXPECT_FALSE(capture->resizing());
  // The size is unchanged here; a new density alone counts as a change, because it alters the
  // native pixel size.
  capture->updateSource({1512, 982}, 1);
  EXPECT_EQ(capture->geometryRevision(), revision + 1);
}

TEST_F(DisplayCaptureTest, ARequestedEdgeReconfiguresTheStream) {
  auto capture = running();
  // Setting the edge neither counts a revision nor schedules anything, hence the explicit
  // `scheduleResize`. The stream is out of date here because the requested edge differs from the
  // active one.
  capture->setRequestedEdge(1280);
  capture->scheduleResize();
  loop.advance(0.25);
  ASSERT_EQ(stream().configurations.size(), 2u);
  EXPECT_EQ(stream().configurations[1].width, 1280);
  EXPECT_EQ(capture->activeEdge(), 1280);
  // Asking again for what runs already starts nothing.
  capture->scheduleResize();
  EXPECT_FALSE(capture->resizing());
}

TEST_F(DisplayCaptureTest, ThePointerChoiceReconfiguresAndIsReported) {
  auto capture = running();
  // The repeated call must not count again. The revision of exactly 1 also shows that the start
  // had counted none of its own.
  capture->setViewerDrawsPointer(true);
  capture->setViewerDrawsPointer(true);
  EXPECT_EQ(capture->geometryRevision(), 1u);
  capture->scheduleResize();
  loop.advance(0.25);
  ASSERT_EQ(stream().configurations.size(), 2u);
  EXPECT_FALSE(stream().configurations[1].showsCursor);
  EXPECT_THAT(pointer, testing::ElementsAre(false, true));
}

// A failed update leaves `activeRevision` behind `geometryRevision`, so the capture still knows
// that it is out of date. It does not retry by itself: after a full second there is one attempt
// and no pending task. The next change triggers a new attempt, which applies the current geometry.
TEST_F(DisplayCaptureTest, AFailedReconfigurationKeepsTheOldSettingsAndIsRetriedOnTheNextChange) {
  auto capture = running();
  stream().script.updateErrors = {Error{"busy"}};
  capture->updateSource({1440, 900}, 2);
  loop.advance(1.0);
  // The fake also records the configuration of an attempt that fails, so the size is 2 here
  // although the stream still runs with the first one.
  EXPECT_EQ(stream().configurations.size(), 2u);
  EXPECT_EQ(capture->activeRevision(), 0u);
  EXPECT_FALSE(capture->resizing());
  EXPECT_THAT(pointer, testing::ElementsAre(false));

  capture->updateSource({1440, 900}, 1);
  loop.advance(0.25);
  ASSERT_EQ(stream().configurations.size(), 3u);
  EXPECT_EQ(stream().configurations[2].width, 1440);
  EXPECT_EQ(capture->activeRevision(), capture->geometryRevision());
}

// `stop()` has to drop the pending task at once, not when its delay ends; otherwise `resizing()`
// would stay true and the delayed step would reach a stream that was already stopped.
TEST_F(DisplayCaptureTest, StopCancelsAPendingReconfiguration) {
  auto capture = running();
  capture->updateSource({1440, 900}, 2);
  EXPECT_TRUE(capture->resizing());
  capture->stop();
  EXPECT_FALSE(capture->resizing());
  loop.advance(1.0);
  EXPECT_EQ(stream().configurations.size(), 1u);
  EXPECT_EQ(stream().stopCalls, 1);
}

// Differs from the case above in that nobody calls `stop()`. The delayed step refers to the
// capture weakly, finds it gone and leaves the stream's settings alone.
TEST_F(DisplayCaptureTest, AReconfigurationDueAfterTheCaptureIsGoneDoesNothing) {
  auto capture = running();
  capture->updateSource({1440, 900}, 2);
  capture.reset();
  loop.advance(1.0);
  EXPECT_EQ(stream().configurations.size(), 1u);
}

// --- Window and display geometry ---------------------------------------------------------------

struct WindowFrameCase {
  const char* name;
  Rect frame;
  double density;
};

class WindowFrameTest : public DisplayCaptureTest, public testing::WithParamInterface<WindowFrameCase> {
 protected:
  // Two screens side by side, the first covering x from 0 to 1000 at density 1, the second from
  // 1000 to 2000 at density 2. Density 3 belongs to the nameless screen, so a result of 3 would
  // mean that it was counted.
  void SetUp() override {
    displays.main = 1;
    displays.addDisplay(1, {0, 0, 1000, 800}, 1);
    displays.addDisplay(2, {1000, 0, 1000, 800}, 2);
    // A screen naming no display counts for nothing, however much of the window it holds.
    displays.screenList.push_back({std::nullopt, {0, 0, 4000, 4000}, 3});
  }
};

TEST_P(WindowFrameTest, TakesTheDensityOfTheScreenHoldingMostOfTheWindow) {
  const WindowFrameCase& c = GetParam();
  auto capture = make();
  capture->setWindowOnly(true);
  capture->updateWindowFrame(c.frame);
  EXPECT_EQ(capture->source(), c.frame.size());
  EXPECT_EQ(capture->density(), c.density);
}

// The frames are x, y, width and height, and with equal heights the widths decide. From x = 900,
// 300 points put 100 on the first screen and 200 on the second, giving density 2. From x = 800,
// 400 points split 200 to 200, and the screen listed first wins.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowFrameTest,
    testing::Values(WindowFrameCase{"mostlyOnTheSecond", {900, 100, 300, 200}, 2},
                    WindowFrameCase{"mostlyOnTheFirst", {700, 100, 400, 200}, 1},
                    WindowFrameCase{"tieGoesToTheEarlierScreen", {800, 100, 400, 200}, 1},
                    WindowFrameCase{"whollyOnTheSecond", {1200, 100, 300, 200}, 2},
                    WindowFrameCase{"offEveryScreen", {5000, 5000, 300, 200}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DisplayCaptureTest, WindowFrameKeepsTheDensityWithoutScreensAndIsIgnoredForDisplays) {
  auto capture = make();
  capture->updateWindowFrame({0, 0, 300, 200});
  EXPECT_EQ(capture->source(), (Size{0, 0})) << "not a window source";

  capture->setWindowOnly(true);
  // Sets a density that differs from the initial 1, so that keeping it can be told apart from
  // resetting it. No screen is listed, so the window frame changes the size alone.
  capture->updateSource({10, 10}, 3);
  capture->updateWindowFrame({0, 0, 300, 200});
  EXPECT_EQ(capture->source(), (Size{300, 200}));
  EXPECT_EQ(capture->density(), 3);
}

TEST_F(DisplayCaptureTest, ReadsTheDisplayGeometryFromItsBoundsAndMode) {
  auto capture = make();
  displays.displayBounds[kDisplay] = {0, 0, 1512, 982};
  // Width and height in points, then in pixels: 3024 / 1512 gives the density 2.
  displays.modes[kDisplay] = {1512, 982, 3024, 1964};
  EXPECT_TRUE(capture->updateSourceFromDisplay(kDisplay));
  EXPECT_EQ(capture->source(), (Size{1512, 982}));
  EXPECT_EQ(capture->density(), 2);

  displays.modes.erase(kDisplay);
  EXPECT_FALSE(capture->updateSourceFromDisplay(kDisplay));
  // The mode is readable again and would give density 1, so the failure below comes from the empty
  // bounds, and the density staying at 2 proves that nothing was applied.
  displays.modes[kDisplay] = {1512, 982, 1512, 982};
  displays.displayBounds[kDisplay] = {0, 0, 0, 982};
  EXPECT_FALSE(capture->updateSourceFromDisplay(kDisplay));
  EXPECT_EQ(capture->density(), 2) << "unreadable geometry keeps the old one";
}

// --- Frames ------------------------------------------------------------------------------------

TEST_F(DisplayCaptureTest, AFrameIsEncodedOnThePixelThreadAndHandedOverOnTheLoop) {
  auto capture = running();
  // The fake runs the screen handler inside this call, so the encoding is already done when it
  // returns, while the finished JPEG waits in the loop.
  ASSERT_TRUE(stream().deliver(completeSample(1920, 1246)));
  EXPECT_EQ(encoder->calls.size(), 1u);
  EXPECT_TRUE(frames.empty()) << "handed over through the loop";
  loop.runUntilIdle();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].size(), encoder->defaultSize);
}

TEST_F(DisplayCaptureTest, EachStreamEncodesWithAnEncoderOfItsOwn) {
  // Two sessions back to back: the first one's stream may still be encoding while the next one's
  // starts, so they must never share an encoder.
  std::vector<std::shared_ptr<FakeJpegEncoder>> made;
  // The lambda's return type is a plain `shared_ptr`, so the capture gets a copy and `made` keeps
  // another; the test can read an encoder's calls afterwards.
  const auto factory = [&made] { return made.emplace_back(std::make_shared<FakeJpegEncoder>()); };
  auto first = DisplayCapture::make({loop, service, displays, factory}, [](ByteChain) {}, {}, [](Error) {});
  first->startDisplay(kDisplay, {}, true, {});
  loop.runUntilIdle();
  // Has to be taken before the second capture starts, because `stream()` follows the newest
  // stream.
  auto& firstStream = stream();
  auto second = DisplayCapture::make({loop, service, displays, factory}, [](ByteChain) {}, {}, [](Error) {});
  second->startDisplay(kDisplay, {}, true, {});
  loop.runUntilIdle();
  auto& secondStream = stream();
  ASSERT_NE(&firstStream, &secondStream);
  ASSERT_EQ(made.size(), 2u);

  // The two widths differ so that a call recorded by the wrong encoder would be noticed, not just
  // a wrong number of calls.
  ASSERT_TRUE(firstStream.deliver(completeSample(640, 480)));
  ASSERT_TRUE(secondStream.deliver(completeSample(320, 240)));
  ASSERT_EQ(made[0]->calls.size(), 1u);
  ASSERT_EQ(made[1]->calls.size(), 1u);
  EXPECT_EQ(made[0]->calls[0].width, 640);
  EXPECT_EQ(made[1]->calls[0].width, 320);
}

// A factory that yields no encoder is reported through the start's completion like other start
// failures, and the capture is left without a stream.
TEST_F(DisplayCaptureTest, NoEncoderFailsTheStart) {
  auto capture = DisplayCapture::make({loop, service, displays, [] { return nullptr; }}, [](ByteChain) {}, {},
                                      [](Error) {});
  capture->startDisplay(kDisplay, {}, true, [this](std::optional<Error> error) { starts.push_back(error); });
  loop.runUntilIdle();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_TRUE(starts[0].has_value());
  EXPECT_FALSE(capture->hasStream());
}

// `answers` holds the encoder's result for one attempt after another, a size in bytes or `nullopt`
// for a failure. `qualities` lists the attempts expected, and `sent` is empty when the frame is
// dropped.
struct QualityCase {
  const char* name;
  int width, height;
  std::vector<std::optional<std::size_t>> answers;
  std::vector<double> qualities;
  std::optional<std::size_t> sent;
};

class QualityTest : public DisplayCaptureTest, public testing::WithParamInterface<QualityCase> {};

// The first quality depends on the longer side: 0.78 up to 1920 and 0.86 above. A failure or a
// result over the cap leads to a single retry at 0.62; if that fails or is too large as well, the
// frame is dropped without an error.
TEST_P(QualityTest, FollowsTheQualityRulesAndTheSizeCap) {
  const QualityCase& c = GetParam();
  auto capture = running();
  encoder->script(c.answers);
  stream().deliver(completeSample(c.width, c.height));
  loop.runUntilIdle();
  std::vector<double> qualities;
  for (const auto& call : encoder->calls) qualities.push_back(call.quality);
  EXPECT_EQ(qualities, c.qualities);
  if (c.sent) {
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].size(), *c.sent);
  } else {
    EXPECT_TRUE(frames.empty());
  }
}

// Written out instead of taken from `maxFrameBytes`, so that changing the constant makes the cases
// at the boundary fail.
constexpr std::size_t kCap = 6'291'456;

INSTANTIATE_TEST_SUITE_P(
    Cases, QualityTest,
    testing::Values(
        QualityCase{"upTo1920", 1920, 1080, {500}, {0.78}, 500},
        QualityCase{"tallUpTo1920", 1080, 1920, {500}, {0.78}, 500},
        QualityCase{"above1920", 1922, 1000, {500}, {0.86}, 500},
        QualityCase{"exactlyTheCapIsSent", 1920, 1080, {kCap}, {0.78}, kCap},
        QualityCase{"oneByteMoreIsRetried", 3024, 1964, {kCap + 1, 700}, {0.86, 0.62}, 700},
        QualityCase{"failureIsRetried", 1920, 1080, {std::nullopt, 700}, {0.78, 0.62}, 700},
        QualityCase{"retryTooLargeIsDropped", 1920, 1080, {kCap + 1, kCap + 1}, {0.78, 0.62}, std::nullopt},
        QualityCase{"retryFailedIsDropped", 1920, 1080, {std::nullopt, std::nullopt}, {0.78, 0.62}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DisplayCaptureTest, TheEncoderHearsWhichRowsChangedExceptWhenItRetriesAtAnotherQuality) {
  auto capture = running();
  platform::ScreenSample sample = completeSample(1920, 1080);
  // Cleared before rows are added, so the set contains the one range and nothing else.
  sample.changed = {};
  sample.changed.add(500, 520);
  // The first sample uses up one answer, the second one two: its first attempt fails and the retry
  // gets the last 700. That makes `calls[2]` the retry, which must be told that every row changed.
  encoder->script({700, std::nullopt, 700});
  stream().deliver(sample);
  stream().deliver(sample);  // the first attempt fails: the retry starts from nothing
  loop.runUntilIdle();
  ASSERT_EQ(encoder->calls.size(), 3u);
  EXPECT_EQ(encoder->calls[0].changed, sample.changed);
  EXPECT_EQ(encoder->calls[1].changed, sample.changed);
  EXPECT_TRUE(encoder->calls[2].changed.isEvery());
  EXPECT_EQ(encoder->calls[2].quality, 0.62);
}

// The rejected samples carry a real picture except where its absence is the point, so the refusal
// comes from the status or the validity flag. The last sample reuses that picture and gets
// through.
TEST_F(DisplayCaptureTest, OnlyCompleteFramesAreEncoded) {
  auto capture = running();
  const Image picture = Image::allocate(64, 64);
  for (const auto status : {FrameStatus::idle, FrameStatus::blank, FrameStatus::suspended,
                            FrameStatus::started, FrameStatus::stopped}) {
    stream().deliver({true, status, picture});
  }
  stream().deliver({true, std::nullopt, picture});          // no frame status
  stream().deliver({false, FrameStatus::complete, picture});  // not a valid sample
  stream().deliver({true, FrameStatus::complete, Image{}});   // complete, but no picture
  loop.runUntilIdle();
  EXPECT_TRUE(encoder->calls.empty());
  EXPECT_TRUE(frames.empty());

  stream().deliver({true, FrameStatus::complete, picture});
  loop.runUntilIdle();
  EXPECT_EQ(frames.size(), 1u);
}

// The JPEG is already posted when `stop()` is called, so the check has to happen on delivery: the
// posted step finds that its stream is no longer the current one and drops the picture.
TEST_F(DisplayCaptureTest, AFrameEncodedBeforeStopIsNotHandedOverAfterIt) {
  auto capture = running();
  stream().deliver(completeSample(640, 480));
  capture->stop();
  loop.runUntilIdle();
  EXPECT_TRUE(frames.empty());
}

// Covers both sides of the release. The first picture is encoded but finds no capture to hand it
// to; the second must not be encoded at all, so the encoder's count stays at 1.
TEST_F(DisplayCaptureTest, AFrameArrivingAfterTheCaptureIsGoneIsNotEncoded) {
  auto capture = running();
  auto& made = stream();
  stream().deliver(completeSample(640, 480));
  capture.reset();
  made.deliver(completeSample(640, 480));
  loop.runUntilIdle();
  EXPECT_EQ(encoder->calls.size(), 1u);
  EXPECT_TRUE(frames.empty());
}

// --- Sound ------------------------------------------------------------------------------------

TEST_F(DisplayCaptureTest, SoundOfADisplayReachesOnAudioInChunksUntilStopped) {
  auto capture = make(true);
  capture->startDisplay(kDisplay, {}, true, {});
  loop.runUntilIdle();
  platform::AudioSample tenthOfASecond;
  // At the configured 48000 samples per second and one channel, 4800 samples last 0.1 s. They come
  // out as exactly one chunk, so nothing is left waiting for more sound.
  tenthOfASecond.samples.assign(4800, 0.5f);
  ASSERT_TRUE(stream().deliverAudio(tenthOfASecond));
  EXPECT_TRUE(chunks.empty()) << "handed over through the loop";
  loop.runUntilIdle();
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].size(), 4800u);

  // This chunk is cut and posted before the stop, and must still be dropped when the loop gets to
  // it.
  stream().deliverAudio(tenthOfASecond);
  capture->stop();
  loop.runUntilIdle();
  EXPECT_EQ(chunks.size(), 1u);
}

// --- Errors and stopping -----------------------------------------------------------------------

TEST_F(DisplayCaptureTest, AStreamEndingByItselfIsReportedOnTheLoopUntilStopped) {
  // A stream error does not stop the capture: `ready()` stays true and the host has to call
  // `stop()`. The second error is posted before that call but delivered after it, so it must not
  // reach `onError`.
  auto capture = running();
  stream().failWithError(Error{"The display went away."});
  EXPECT_TRUE(errors.empty());
  loop.runUntilIdle();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].description, "The display went away.");
  EXPECT_TRUE(capture->ready()) << "stays running until the host ends the session";

  stream().failWithError(Error{"late"});
  capture->stop();
  loop.runUntilIdle();
  EXPECT_EQ(errors.size(), 1u);
}

// The stream is taken out within the call, before its answer arrives. The completion must not
// depend on the capture: it still gets the stream's own error after the last reference is gone,
// unlike the other handlers, which fall silent.
TEST_F(DisplayCaptureTest, StopPassesTheStreamsAnswerEvenWhenTheCaptureIsGone) {
  auto capture = running();
  stream().script.stopError = Error{"stuck"};
  std::optional<Error> answer;
  capture->stop([&](auto error) { answer = error; });
  EXPECT_FALSE(capture->ready());
  EXPECT_FALSE(capture->hasStream());
  capture.reset();
  loop.runUntilIdle();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->description, "stuck");
}

}  // namespace
}  // namespace tessline::capture
