// Two display captures encoding at the same time, as when one session's stream is still
// finishing a picture on its thread while the next session's stream has begun, each with the
// host's encoder: its helper threads encode bands of every picture while the pixel thread waits.
// Built and run under ThreadSanitizer (scripts/test's small tsan build), where an encoder shared
// between the streams' pixel threads, or a picture or band handed between a pixel thread and
// the helpers without a hand-over, shows up as a data race: the encoder tells the sanitizer what
// the (uninstrumented) library reads and writes. Full-size pictures keep the two threads'
// encodes overlapping for most of the run; the screen changes everywhere and in small bands
// by turns, so whole pictures and pictures of a few re-encoded rows alternate.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "../XvfbServer.h"
#include "../support/JpegPicture.h"
#include "capture/DisplayCapture.h"
#include "platform/fake/FakeLoop.h"
#include "platform/linux/StripJpegEncoder.h"
#include "platform/linux/X11Capture.h"
#include "platform/linux/X11Displays.h"

// Last: Xlib's macros (None, Bool) would clash with the test framework's names.
#include <X11/Xlib.h>

namespace tessline {
namespace {

using platform::fake::FakeLoop;
using platform::desktop::X11Capture;
using platform::desktop::X11Displays;

TEST(CaptureEncodersRaceTest, TwoStreamsEncodeAtOnceWithEncodersOfTheirOwn) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (DISPLAY is unset)";
  testing::XvfbServer server("1920x1080x24");
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  auto displays = X11Displays::open(server.name());
  ASSERT_NE(displays, nullptr);
  FakeLoop loop;
  auto capture = std::make_unique<X11Capture>(loop, *displays, server.name());

  struct Session {
    std::shared_ptr<capture::DisplayCapture> capture;
    std::vector<Bytes> pictures;
    std::optional<std::optional<Error>> started;
  };
  Session sessions[2];
  // The host's encoder, but with its helpers at every size: the host keeps a 1920 × 1080 picture
  // on the pixel thread alone, and the helpers are what this test is about.
  const platform::JpegEncoderFactory makeEncoder = [] {
    using platform::desktop::StripJpegEncoder;
    return std::make_shared<StripJpegEncoder>(platform::desktop::EncodingPool::helpersForThisMachine(),
                                              StripJpegEncoder::defaultBlockWidth, 0);
  };
  for (auto& session : sessions) {
    session.capture = capture::DisplayCapture::make(
        {loop, *capture, *displays, makeEncoder},
        [&session](ByteChain jpeg) { session.pictures.push_back(jpeg.flatten()); }, {}, [](Error) {});
    session.capture->startDisplay(displays->mainDisplay(), {}, true,
                                  [&session](std::optional<Error> error) { session.started = error; });
  }

  // Keep the screen changing, so that both streams grab and encode picture after picture.
  Display* x = XOpenDisplay(server.name().c_str());
  ASSERT_NE(x, nullptr);
  const Window root = DefaultRootWindow(x);
  GC gc = XCreateGC(x, root, 0, nullptr);
  int round = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  unsigned long colour = 0x204080;
  while (std::chrono::steady_clock::now() < deadline &&
         (sessions[0].pictures.size() < 20 || sessions[1].pictures.size() < 20)) {
    colour = (colour * 1103515245 + 12345) & 0xffffff;
    if (++round % 2) {
      XSetWindowBackground(x, root, colour);
      XClearWindow(x, root);
    } else {
      XSetForeground(x, gc, colour);
      XFillRectangle(x, root, gc, 0, static_cast<int>(colour % 1000), 1920, 40);
    }
    XSync(x, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    loop.runUntilIdle();
  }
  XFreeGC(x, gc);
  XCloseDisplay(x);

  for (auto& session : sessions) {
    ASSERT_TRUE(session.started.has_value());
    EXPECT_FALSE(session.started->has_value()) << (*session.started)->description;
    EXPECT_GE(session.pictures.size(), 20u);
    for (const auto& picture : session.pictures) {
      const auto size = testing::jpegSize(picture);
      ASSERT_TRUE(size.has_value()) << "every picture is a whole JPEG";
      EXPECT_EQ(size->width, 1920);
      EXPECT_EQ(size->height, 1080);
    }
  }
  // The first session stops while the second keeps encoding; then the second stops too.
  bool stopped[2] = {false, false};
  sessions[0].capture->stop([&](std::optional<Error>) { stopped[0] = true; });
  loop.runUntilIdle();
  sessions[1].capture->stop([&](std::optional<Error>) { stopped[1] = true; });
  for (int i = 0; i < 500 && !(stopped[0] && stopped[1]); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    loop.runUntilIdle();
  }
  EXPECT_TRUE(stopped[0] && stopped[1]);
}

}  // namespace
}  // namespace tessline
