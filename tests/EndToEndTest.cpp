// The whole road, end to end: the real headless host shares a private Xvfb, and the reference
// viewer pulls its pictures, pointer positions and sound over real TLS. Both run inside a network
// namespace that the test makes (the host's primary network is a veth pair there; no packet
// leaves it), so the host binds to an address of its own network exactly as it does on a LAN.
// The display shows tessline-moving-picture, which changes every frame (an unchanged screen gives
// no new picture) and draws coloured rectangles at known places.
//
// Needs root (network namespaces), Xvfb, and the programs built beside this one.

// GoogleTest before Xlib, whose macros (None, Bool, …) would break it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "capture/DisplayCapture.h"
#include "platform/fake/FakeCapture.h"
#include "platform/fake/FakeDisplays.h"
#include "platform/fake/FakeJpegEncoder.h"
#include "platform/fake/FakeLoop.h"
#include "support/EndToEndFixture.h"
#include "support/JpegPicture.h"
#include "support/Tone.h"

namespace tessline::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = ChildProcess::Clock;

constexpr const char* kViewerDisconnected = "The viewer disconnected. Start sharing for a fresh pairing code.";
constexpr const char* kSharingStopped = "Sharing stopped. Your pairing code has expired.";

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The capture's own size rule for a source of `source` points on an Xvfb (one pixel a point).
JpegSize expectedSize(Size source, bool windowOnly, int edge) {
  platform::fake::FakeLoop loop;
  platform::fake::FakeCapture service(loop);
  platform::fake::FakeDisplays displays;
  auto capture = capture::DisplayCapture::make(
      {loop, service, displays, [] { return std::make_shared<platform::fake::FakeJpegEncoder>(); }}, [](ByteChain) {}, {}, [](Error) {});
  capture->setWindowOnly(windowOnly);
  capture->updateSource(source, 1.0);
  const auto settings = capture->makeConfiguration(edge);
  return {settings.width, settings.height};
}

// The edge a capture starts with when the viewer asks for none: 1920 when the picture is Sharp
// (the session info then allows more than 1280), 1280 when it is Balanced (which allows 1280).
int defaultEdge(const nlohmann::json& status) { return std::min(status.value("maxCaptureEdge", 0), 1920); }

Size desktopSize(const nlohmann::json& status) {
  return {status.value("desktopWidth", 0.0), status.value("desktopHeight", 0.0)};
}

// Saturated red: the moving picture's pattern is grey only, the cursor black and white.
bool isRed(int r, int g, int b) { return r > 160 && g < 90 && b < 90; }
bool isGreen(int r, int g, int b) { return g > 160 && r < 90 && b < 90; }

struct Box {
  double left, top, width, height;
};

// The red rectangle, drawn at `drawn` on a source of `source`, lies at its scaled place in
// `picture`, give or take the scaler's and JPEG's blur at its edges.
::testing::AssertionResult showsRectangleAt(const JpegPicture& picture, Box drawn, Size source) {
  const double sx = picture.width / source.width, sy = picture.height / source.height;
  const Box want{drawn.left * sx, drawn.top * sy, drawn.width * sx, drawn.height * sy};
  const auto found = boundingBox(picture, isRed);
  if (!found) return ::testing::AssertionFailure() << "no red rectangle in the picture";
  constexpr double tolerance = 3;
  const bool placed = std::abs(found->left - want.left) <= tolerance && std::abs(found->top - want.top) <= tolerance &&
                      std::abs(found->right - (want.left + want.width)) <= tolerance &&
                      std::abs(found->bottom - (want.top + want.height)) <= tolerance;
  const bool filled = found->count >= 0.8 * want.width * want.height;
  if (placed && filled) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "red at [" << found->left << "," << found->top << " – " << found->right
                                       << "," << found->bottom << ") with " << found->count << " pixels; want ["
                                       << want.left << "," << want.top << " – " << want.left + want.width << ","
                                       << want.top + want.height << ")";
}

class EndToEndTest : public EndToEndFixture {};

// The red rectangle every moving picture of the display tests carries, in screen pixels.
constexpr Box kRectangle{600, 300, 240, 160};
const std::string kRectangleArgument = "600,300,240,160,E02020";

struct QualityCase {
  const char* name;
  std::vector<std::string> hostArguments;
};

void PrintTo(const QualityCase& c, std::ostream* out) { *out << c.name; }

class PictureSizeTest : public EndToEndTest, public ::testing::WithParamInterface<QualityCase> {};

TEST_P(PictureSizeTest, FiftyPicturesHaveTheCapturesSizeAndShowTheScreen) {
  ASSERT_NO_FATAL_FAILURE(startDisplay());
  ASSERT_NE(startPicture({"--rect", kRectangleArgument}), 0u);
  ASSERT_TRUE(startHost(GetParam().hostArguments));

  auto& viewer = startViewer({"--pictures", "50", "--save", folders_.pictures().string(), "--timeout", "30"});
  ASSERT_EQ(finish(viewer, 40s), 0) << viewer.process().transcript();
  const auto statuses = viewer.statuses();
  ASSERT_FALSE(statuses.empty());
  const Size source = desktopSize(statuses.front());
  EXPECT_EQ(source, (Size{1920, 1080}));
  const JpegSize want = expectedSize(source, false, defaultEdge(statuses.front()));

  for (int n = 1; n <= 50; ++n) {
    const auto picture = decodeJpeg(picturePath(folders_.pictures(), n));
    ASSERT_TRUE(picture) << "picture " << n << " is not a JPEG";
    ASSERT_EQ((JpegSize{picture->width, picture->height}), want) << "picture " << n;
    EXPECT_TRUE(showsRectangleAt(*picture, kRectangle, source)) << "picture " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Qualities, PictureSizeTest,
                         ::testing::Values(QualityCase{"sharp", {}}, QualityCase{"balanced", {"--balanced"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EndToEndTest, AnUnchangedScreenGivesNoSecondPicture) {
  ASSERT_NO_FATAL_FAILURE(startDisplay());
  ASSERT_NE(startPicture({"--still", "--rect", kRectangleArgument}), 0u);
  ASSERT_TRUE(startHost());

  auto& viewer = startViewer({"--pictures", "2", "--timeout", "1.5"});
  EXPECT_EQ(finish(viewer, 10s), 1) << "the viewer got both pictures:\n" << viewer.process().transcript();
  const auto figures = viewer.figures();
  ASSERT_TRUE(figures) << viewer.process().transcript();
  EXPECT_EQ(figures->value("pictures", -1), 1);
}

TEST_F(EndToEndTest, ACaptureSizeRequestGivesPicturesOfThatSizeSoon) {
  ASSERT_NO_FATAL_FAILURE(startDisplay());
  ASSERT_NE(startPicture({"--rect", kRectangleArgument}), 0u);
  ASSERT_TRUE(startHost());

  auto& viewer = startViewer({"--capture-size", "1280", "--pictures", "30", "--save", folders_.pictures().string()});
  ASSERT_EQ(finish(viewer, 40s), 0) << viewer.process().transcript();
  const auto statuses = viewer.statuses();
  ASSERT_FALSE(statuses.empty());
  const Size source = desktopSize(statuses.front());
  const JpegSize before = expectedSize(source, false, defaultEdge(statuses.front()));
  const JpegSize after = expectedSize(source, false, 1280);
  ASSERT_NE(before, after);

  // The viewer asks for the size as soon as its connection is ready, before it reads the session
  // info that the host sends at the same moment; the session info's arrival is the request's.
  const auto requested = viewer.firstStatusAt();
  ASSERT_TRUE(requested);
  std::optional<double> delay;
  for (const auto& picture : viewer.pictures()) {
    const auto decoded = decodeJpeg(picturePath(folders_.pictures(), picture.number));
    ASSERT_TRUE(decoded) << "picture " << picture.number;
    const JpegSize size{decoded->width, decoded->height};
    if (!delay && size == after) {
      delay = milliseconds(picture.at - *requested);
      EXPECT_TRUE(showsRectangleAt(*decoded, kRectangle, source)) << "picture " << picture.number;
    }
    if (delay) EXPECT_EQ(size, after) << "picture " << picture.number << " went back to another size";
    else EXPECT_EQ(size, before) << "picture " << picture.number;
  }
  ASSERT_TRUE(delay) << "no picture of " << after.width << "×" << after.height << " arrived";
  RecordProperty("captureSizeDelayMilliseconds", std::to_string(*delay));
  // The debounce itself is timed on virtual time in DisplayCaptureTest; here the real display only has
  // to follow within a few rounds of it, however loaded the machine (sanitizer builds run slowly).
  EXPECT_LE(*delay, 1500) << "the first picture of the new size came " << *delay << " ms after the request";
}

TEST_F(EndToEndTest, PointerPacketsFollowThePointer) {
  ASSERT_NO_FATAL_FAILURE(startDisplay());
  ASSERT_NE(startPicture({}), 0u);
  ASSERT_TRUE(startHost());
  Display* x = XOpenDisplay(xvfb_->name().c_str());
  ASSERT_NE(x, nullptr);
  const auto move = [&](int px, int py) {
    XTestFakeMotionEvent(x, 0, px, py, 0);
    XSync(x, False);
  };
  move(100, 100);

  auto& viewer = startViewer({"--pointer", "--pictures", "100000", "--timeout", "30"});
  std::size_t seen = 0;
  const auto nextPacket = [&](Clock::duration limit) -> std::optional<std::vector<std::uint8_t>> {
    const auto index = viewer.process().waitForLine([](const std::string& l) { return l.rfind("pointer ", 0) == 0; },
                                                    limit, seen);
    if (!index) return std::nullopt;
    seen = *index + 1;
    return ViewerProcess::pointerBytes(viewer.process().lines()[*index].text);
  };
  ASSERT_TRUE(nextPacket(10s)) << "no pointer position came:\n" << viewer.process().transcript();

  struct Position {
    int x, y;
  };
  for (const Position p : {Position{480, 270}, Position{1919, 0}, Position{0, 1079}, Position{960, 540}, Position{1, 2}}) {
    move(p.x, p.y);
    // 0 … 65535 across the display, rounded to the nearest.
    const long wantX = std::lround(p.x / 1920.0 * 65535), wantY = std::lround(p.y / 1080.0 * 65535);
    std::optional<std::vector<std::uint8_t>> packet;
    // Positions the watch sampled on the way are allowed; the last one must be this one.
    for (auto deadline = Clock::now() + 3s; Clock::now() < deadline;) {
      auto next = nextPacket(deadline - Clock::now());
      if (!next) break;
      packet = next;
      if (packet->size() == 5 && ((*packet)[1] << 8 | (*packet)[2]) == wantX && ((*packet)[3] << 8 | (*packet)[4]) == wantY)
        break;
    }
    ASSERT_TRUE(packet) << "no pointer packet after the move to " << p.x << "," << p.y;
    ASSERT_EQ(packet->size(), 5u);
    EXPECT_EQ((*packet)[0], 1);
    EXPECT_EQ((*packet)[1] << 8 | (*packet)[2], wantX) << "at " << p.x << "," << p.y;
    EXPECT_EQ((*packet)[3] << 8 | (*packet)[4], wantY) << "at " << p.x << "," << p.y;
  }
  XCloseDisplay(x);
}

TEST_F(EndToEndTest, AWindowShareShowsTheWindowAndNotWhatCoversIt) {
  ASSERT_NO_FATAL_FAILURE(startDisplay());
  // The moving window at 200,150 with a red rectangle inside; a green window over most of it.
  const unsigned long shared =
      startPicture({"--geometry", "800x600+200+150", "--rect", "100,100,200,120,E02020", "--title", "Shared"});
  ASSERT_NE(shared, 0u);
  ASSERT_NE(startPicture({"--still", "--fill", "20C020", "--geometry", "600x400+250+200", "--title", "Cover"}), 0u);
  ASSERT_TRUE(startHost({"--window", std::to_string(shared)}));

  auto& viewer = startViewer({"--pictures", "10", "--save", folders_.pictures().string(), "--timeout", "20"});
  ASSERT_EQ(finish(viewer, 30s), 0) << viewer.process().transcript();
  const auto statuses = viewer.statuses();
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.front().value("windowOnly", false), true);
  const Size source = desktopSize(statuses.front());
  EXPECT_EQ(source, (Size{800, 600}));
  const JpegSize want = expectedSize(source, true, defaultEdge(statuses.front()));
  for (int n = 1; n <= 10; ++n) {
    const auto picture = decodeJpeg(picturePath(folders_.pictures(), n));
    ASSERT_TRUE(picture) << "picture " << n;
    ASSERT_EQ((JpegSize{picture->width, picture->height}), want) << "picture " << n;
    EXPECT_TRUE(showsRectangleAt(*picture, {100, 100, 200, 120}, source)) << "picture " << n;
    EXPECT_FALSE(boundingBox(*picture, isGreen)) << "picture " << n << " shows the covering window";
  }
}

TEST_F(EndToEndTest, SoundChunksCarryTheTonePlaying) {
  for (const char* program : {"pulseaudio", "paplay"})
    if (!have(program)) GTEST_SKIP() << "the " << program << " program is not installed";
  ASSERT_NO_FATAL_FAILURE(startDisplay());
  ASSERT_NE(startPicture({}), 0u);

  // A private sound server whose only (so default) sink is a null sink, in the run's folders.
  const std::string socket = (folders_.runtime() / "pulse-native").string();
  ChildProcess& server = startHelper(
      {programPath("pulseaudio"), "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no", "--system=no",
       "--log-target=stderr", "-L", "module-native-protocol-unix socket=" + socket + " auth-anonymous=1", "-L",
       "module-null-sink sink_name=tessline_test"},
      "pulse.log");
  for (int i = 0; i < 500 && !fs::exists(socket); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(socket)) << "the sound server did not start:\n" << server.errorOutput();
  const fs::path tone = folders_.root() / "tone.wav";
  writeTone(tone, 1000, 60);
  startHelper({programPath("paplay"), "--server=unix:" + socket, "--device=tessline_test", tone.string()}, "paplay.log");

  ASSERT_TRUE(startHost({"--sound"}, {"PULSE_SERVER=unix:" + socket}));
  auto& viewer = startViewer({"--pictures", "1", "--sound", "10", "--save", folders_.pictures().string(),
                              "--timeout", "20"});
  const int code = finish(viewer, 30s);
  const auto statuses = viewer.statuses();
  ASSERT_FALSE(statuses.empty()) << viewer.process().transcript();
  if (!statuses.front().value("sharesSound", false))
    GTEST_SKIP() << "the host does not share sound here (session info sharesSound false)";
  ASSERT_EQ(code, 0) << viewer.process().transcript() << host_->process().transcript();

  int chunks = 0;
  for (const auto& line : viewer.process().lines()) {
    int number = 0;
    std::size_t bytes = 0;
    if (std::sscanf(line.text.c_str(), "sound %d %zu bytes", &number, &bytes) != 2) continue;
    ++chunks;
    EXPECT_EQ(bytes, 4800u) << "chunk " << number;
  }
  EXPECT_EQ(chunks, 10);

  const auto sound = readFileBytes(folders_.pictures() / "sound.s16le");
  ASSERT_EQ(sound.size(), 10u * 4800);
  int toneChunks = 0;
  for (std::size_t chunk = 0; chunk < 10; ++chunk) {
    const auto samples = samplesOf(sound, chunk * 4800, (chunk + 1) * 4800);
    if (rms(samples) < 1000) continue;  // before the tone reached the sink
    ++toneChunks;
    // 1 kHz crosses zero 2000 times a second: 200 times in a chunk of 100 ms.
    EXPECT_NEAR(zeroCrossings(samples), 200, 10) << "chunk " << chunk + 1;
  }
  EXPECT_GE(toneChunks, 5) << "the tone is missing from most chunks";
}

struct EndingCase {
  const char* name;
  bool live;         // a viewer is pulling pictures when it ends
  bool viewerLeaves; // the viewer ends the session; otherwise SIGTERM to the host
  const char* detail;
};

void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.name; }

class EndingTest : public EndToEndTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(EndingTest, TheHostSaysWhyAndExitsWithZero) {
  const auto& ending = GetParam();
  ASSERT_NO_FATAL_FAILURE(startDisplay());
  ASSERT_NE(startPicture({}), 0u);
  ASSERT_TRUE(startHost());
  ViewerProcess* viewer = nullptr;
  if (ending.live) {
    viewer = &startViewer({"--pictures", ending.viewerLeaves ? "5" : "100000", "--timeout", "30"});
    ASSERT_TRUE(viewer->process().waitForLine([](const std::string& l) { return l.rfind("picture 3 ", 0) == 0; }, 20s))
        << viewer->process().transcript();
  }
  if (!ending.viewerLeaves) host_->process().signal(SIGTERM);
  EXPECT_TRUE(hostEndedWith(ending.detail, 0));
  // The session's connection is closed, not left hanging.
  if (viewer && !ending.viewerLeaves) {
    EXPECT_EQ(finish(*viewer, 10s), 1) << viewer->process().transcript();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Endings, EndingTest,
    ::testing::Values(EndingCase{"viewerLeaves", true, true, kViewerDisconnected},
                      EndingCase{"sigtermWhileReady", false, false, kSharingStopped},
                      EndingCase{"sigtermDuringSession", true, false, kSharingStopped}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessline::testing
