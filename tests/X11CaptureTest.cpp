// The X11 capture against a real X server: a private Xvfb (see X11CaptureScene.h), test windows
// painted by the server with known background colours, pictures read back through the stream.

// GoogleTest before Xlib, whose macros (None, Bool, …) would break it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrender.h>
#include <turbojpeg.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/JpegPicture.h"
#include "support/X11CaptureScene.h"
#include "platform/linux/StripJpegEncoder.h"
#include "platform/linux/TurboJpegEncoder.h"

namespace tessline::platform::desktop {
namespace {

using namespace std::chrono_literals;
using namespace tessline::testing;

// Draws known colours on the server through `x_`, starts a stream from a filter, waits for samples
// in a `SampleBox` and compares single pixels; the class adds nothing to the scene it derives
// from. `box.after(n)` waits for a sample beyond the first `n`, so a test reads `box.count()`
// before it makes its change. Read afterwards, the count could already include the picture the
// change caused, and the wait would run out. Where older pictures may still be on their way, tests
// wait for a colour at a point with `pictureShowing` instead.
class X11CaptureTest : public X11CaptureScene {};

// With no scaling set, points and pixels agree, so both widths are 1920 and the scale factor is 1.
// An id that belongs to no display gives empty bounds, not a default rectangle.
TEST_F(X11CaptureTest, TheDisplaysDescribeTheXvfbScreen) {
  const DisplayID main = displays_->mainDisplay();
  EXPECT_EQ(displays_->bounds(main), (Rect{0, 0, 1920, 1080}));
  const auto mode = displays_->currentMode(main);
  ASSERT_TRUE(mode);
  EXPECT_EQ(mode->pixelWidth, 1920);
  EXPECT_EQ(mode->width, 1920);
  const auto screens = displays_->screens();
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0].displayID, main);
  EXPECT_EQ(screens[0].backingScaleFactor, 1);
  EXPECT_EQ(displays_->name(main), "screen");
  EXPECT_FALSE(displays_->bounds(main + 12345));
}

// The scale is Xft.dpi over 96, rounded: 192 gives 2, and 120 gives 1.25, hence 1. At scale 2 the
// 1920 × 1080 pixels are described as 960 × 540 points. The same `displays_` object must follow
// each change, so a scale remembered from an earlier call would fail here.
TEST_F(X11CaptureTest, TheDesktopScaleComesFromGdkScaleThenXftDpi) {
  const Atom resources = XInternAtom(x_, "RESOURCE_MANAGER", False);
  auto setResources = [&](const std::string& text) {
    // The property is a byte string (format 8) whose length is passed along, so no terminating
    // zero is stored. The XSync after it returns once the server has handled the change, so a read
    // that follows finds the new text whichever connection it uses.
    XChangeProperty(x_, DefaultRootWindow(x_), resources, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    XSync(x_, False);
  };
  const char* gdk = std::getenv("GDK_SCALE");
  // The value is copied because the calls to setenv and unsetenv below may invalidate the pointer
  // getenv returned. After this line `gdk` is tested only for null, to tell an unset variable from
  // an empty one.
  const std::string savedGdk = gdk ? gdk : "";
  // GDK_SCALE takes precedence over the resources, so it has to be gone before the Xft.dpi checks
  // mean anything.
  unsetenv("GDK_SCALE");
  const DisplayID main = displays_->mainDisplay();

  setResources("Xft.antialias:\t1\nXft.dpi:\t192\n");
  EXPECT_EQ(displays_->scale(), 2);
  EXPECT_EQ(displays_->bounds(main), (Rect{0, 0, 960, 540}));
  const auto mode = displays_->currentMode(main);
  ASSERT_TRUE(mode);
  // `width` is in points and follows the scale; `pixelWidth` stays the real width of the screen.
  EXPECT_EQ(mode->width, 960);
  EXPECT_EQ(mode->pixelWidth, 1920);
  EXPECT_EQ(displays_->screens().at(0).backingScaleFactor, 2);
  const auto filter = capture_->displayFilter(main, {});
  ASSERT_TRUE(filter.ok());
  EXPECT_EQ(filter->pointPixelScale, 2);
  EXPECT_EQ(filter->contentRect, (Rect{0, 0, 960, 540}));

  setResources("Xft.dpi:\t120\n");
  EXPECT_EQ(displays_->scale(), 1) << "120 dpi rounds to 1";
  setenv("GDK_SCALE", "3", 1);
  EXPECT_EQ(displays_->scale(), 3) << "GDK_SCALE wins";
  // The 120 dpi set above is still in place, so an ignored GDK_SCALE leads back to 120 / 96,
  // rounded to 1.
  setenv("GDK_SCALE", "1.5", 1);
  EXPECT_EQ(displays_->scale(), 1) << "not a whole number: ignored";

  // The environment belongs to the whole test process and the property to the server, so both are
  // cleared of this test's values: a leftover scale would change the points and sizes later tests
  // expect.
  setResources("");
  if (gdk) {
    setenv("GDK_SCALE", savedGdk.c_str(), 1);
  } else {
    unsetenv("GDK_SCALE");
  }
}

// The picture is half the screen's size each way, so a picture point stands for the screen point
// at twice its coordinates: 240, 400 is 480, 800 in the red half, and 720, 270 is 1440, 540 in the
// blue one. The two corner points show that the scaled screen fills the picture to its edges.
TEST_F(X11CaptureTest, ADisplayPictureHasTheConfiguredSizeAndTheScreensColours) {
  window(0, 0, 960, 1080, kRed, backdrop_);
  window(960, 0, 960, 1080, kBlue, backdrop_);
  window(100, 100, 200, 200, kGreen, backdrop_);
  SampleBox box;
  const ContentFilter filter = mainDisplayFilter();
  EXPECT_EQ(filter.contentRect, (Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(filter.pointPixelScale, 1);
  start(filter, settings(960, 540), box);

  const auto sample = box.after(0);
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->status, ScreenSample::FrameStatus::complete);
  ASSERT_EQ(sample->image.width, 960);
  ASSERT_EQ(sample->image.height, 540);
  EXPECT_TRUE(near(at(sample->image, 100, 100), kGreen));  // 200, 200 on the screen
  EXPECT_TRUE(near(at(sample->image, 240, 400), kRed));
  EXPECT_TRUE(near(at(sample->image, 720, 270), kBlue));
  EXPECT_TRUE(near(at(sample->image, 0, 0), kRed));
  EXPECT_TRUE(near(at(sample->image, 959, 539), kBlue));
}

TEST_F(X11CaptureTest, AnUnchangedScreenGivesNoNewSampleAndAChangeGivesOne) {
  const Window patch = window(400, 400, 300, 300, kGreen, backdrop_);
  SampleBox box;
  start(mainDisplayFilter(), settings(1920, 1080), box);
  ASSERT_TRUE(box.after(0));
  // Let the first picture's damage settle, then watch several intervals pass.
  std::this_thread::sleep_for(200ms);
  // Counted after the pause, so late pictures of the first drawing are not mistaken for a change.
  // At 20 pictures a second an interval is 50 ms, and 400 ms make the eight below.
  const std::size_t settled = box.count();
  EXPECT_FALSE(box.after(settled, 400ms)) << "eight intervals without a change";

  repaint(patch, kMagenta);
  const auto changed = box.after(settled);
  ASSERT_TRUE(changed);
  EXPECT_TRUE(near(at(changed->image, 550, 550), kMagenta));
  EXPECT_TRUE(near(at(changed->image, 100, 100), kGrey));
}

// The repaints come about 5 ms apart, ten to an interval, and must be gathered into one picture
// each time. The lower bound of two shows that pictures come out during or after the burst without
// the stream stalling at the first.
TEST_F(X11CaptureTest, ABurstOfChangesGivesAtMostOnePicturePerInterval) {
  const Window patch = window(0, 0, 100, 100, kGreen, backdrop_);
  SampleBox box;
  start(mainDisplayFilter(), settings(640, 360), box);
  ASSERT_TRUE(box.after(0));
  const std::size_t before = box.count();
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i) {
    // The colours alternate so that each repaint really changes the screen.
    repaint(patch, i % 2 ? kRed : kBlue);
    std::this_thread::sleep_for(5ms);
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  std::this_thread::sleep_for(100ms);
  const std::size_t made = box.count() - before;
  EXPECT_GE(made, 2u);
  // The limit follows the measured time, so a slow machine does not fail the test: 0.5 s allows
  // 0.5 × 20 + 3 = 13. The 3 leaves room for what the last 100 ms, two more intervals, can add
  // after `elapsed` was taken, and for one at the edge.
  EXPECT_LE(made, static_cast<std::size_t>(elapsed * 20 + 3)) << "at 20 per second at most";
}

// Magenta spans 150 to 750 by 100 to 600 and so hides all of `shared`, which spans 200 to 600 by
// 150 to 450. Yellow in the picture therefore has to come from the window's own content; reading
// that part of the screen would give magenta.
TEST_F(X11CaptureTest, ACoveredWindowIsCapturedWithItsOwnContent) {
  const Window shared = window(200, 150, 400, 300, kYellow);
  // A child's position is relative to its parent, which is only 400 × 300, so at 600, 450 it lies
  // wholly outside. It must neither show in the picture nor widen the filter's rectangle.
  window(600, 450, 100, 100, kGreen, shared);  // outside its parent: clipped, never seen
  window(150, 100, 600, 500, kMagenta);         // covers `shared` entirely
  auto filter = capture_->windowFilter(static_cast<WindowID>(shared));
  ASSERT_TRUE(filter.ok()) << filter.error().description;
  EXPECT_EQ(filter->kind, ContentFilter::Kind::window);
  EXPECT_EQ(filter->contentRect, (Rect{200, 150, 400, 300}));

  SampleBox box;
  start(*filter, settings(400, 300), box);
  const auto sample = box.after(0);
  ASSERT_TRUE(sample);
  ASSERT_EQ(sample->image.width, 400);
  ASSERT_EQ(sample->image.height, 300);
  EXPECT_TRUE(near(at(sample->image, 200, 150), kYellow));
  EXPECT_TRUE(near(at(sample->image, 5, 5), kYellow));
  EXPECT_TRUE(near(at(sample->image, 395, 295), kYellow));

  // Its own changes still come through while it stays covered.
  const std::size_t seen = box.count();
  repaint(shared, kBlue);
  const auto changed = box.after(seen);
  ASSERT_TRUE(changed);
  EXPECT_TRUE(near(at(changed->image, 200, 150), kBlue));
}

// The picture's size belongs to the configuration, not to the window. After the resize, 500 × 400
// is scaled into 300 × 200, so picture point 290, 190 stands for about 483, 380 in the window,
// which the old 300 × 200 storage did not have. Only the new configuration gives a picture of 500
// × 400.
TEST_F(X11CaptureTest, AResizedWindowIsReadFromItsNewStorage) {
  const Window shared = window(100, 100, 300, 200, kYellow);
  window(50, 50, 800, 600, kMagenta);  // keeps covering it
  auto filter = capture_->windowFilter(static_cast<WindowID>(shared));
  ASSERT_TRUE(filter.ok());
  SampleBox box;
  auto stream = start(*filter, settings(300, 200), box);
  ASSERT_TRUE(box.after(0));

  const std::size_t seen = box.count();
  XResizeWindow(x_, shared, 500, 400);
  XSync(x_, False);
  const auto grown = box.after(seen);
  ASSERT_TRUE(grown);
  EXPECT_EQ(grown->image.width, 300) << "still the configured size until reconfigured";
  EXPECT_TRUE(near(at(grown->image, 290, 190), kYellow)) << "the whole new content, scaled";

  // The outer optional tells whether the completion has run, the inner one whether it brought an
  // error. A single optional could not tell "not answered yet" from "answered without an error",
  // and the wait below needs the difference.
  std::optional<std::optional<Error>> result;
  const std::size_t before = box.count();
  stream->updateConfiguration(settings(500, 400), [&](std::optional<Error> error) { result = error; });
  ASSERT_TRUE(runUntil([&] { return result.has_value(); }));
  const auto resized = box.after(before);
  ASSERT_TRUE(resized);
  EXPECT_EQ(resized->image.width, 500);
  EXPECT_TRUE(near(at(resized->image, 495, 395), kYellow));
}

TEST_F(X11CaptureTest, ADestroyedWindowEndsTheStreamWithAnError) {
  const Window shared = window(10, 10, 200, 100, kYellow);
  auto filter = capture_->windowFilter(static_cast<WindowID>(shared));
  ASSERT_TRUE(filter.ok());
  SampleBox box;
  std::vector<Error> ended;
  auto stream = start(*filter, settings(200, 100), box, &ended);
  ASSERT_TRUE(box.after(0));
  XDestroyWindow(x_, shared);
  XSync(x_, False);
  std::this_thread::sleep_for(300ms);
  stopStream(*stream);  // the stop completion orders the handler's write before our read
  // The error is reported exactly once, and stopping a stream that has already ended adds no
  // second one.
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].description, "The window was closed.");
  EXPECT_FALSE(capture_->windowFilter(static_cast<WindowID>(shared)).ok());
}

TEST_F(X11CaptureTest, TheCursorIsDrawnExactlyWhenTheSettingsShowIt) {
  window(0, 0, 400, 400, kGreen, backdrop_);
  // With no source window and the root as destination, the coordinates are absolute, so the
  // pointer lands at 200, 200 wherever it was before.
  XWarpPointer(x_, None, DefaultRootWindow(x_), 0, 0, 0, 0, 200, 200);
  XSync(x_, False);
  const ContentFilter filter = mainDisplayFilter();

  // Counts the pixels that are not green in the 100 × 100 square around the pointer, 150 to 249
  // each way. The cursor's shape is up to the server, so the checks ask for more than 10 such
  // pixels, or for none, and not for a certain image.
  auto differing = [](const Image& image) {
    int count = 0;
    for (int y = 150; y < 250; ++y) {
      for (int x = 150; x < 250; ++x) count += !near(at(image, x, y), kGreen, 8);
    }
    return count;
  };
  for (const bool shows : {false, true}) {
    SCOPED_TRACE(shows ? "showsCursor" : "no cursor");
    SampleBox box;
    auto stream = start(filter, settings(1920, 1080, shows), box);
    const auto sample = box.after(0);
    ASSERT_TRUE(sample);
    if (shows) {
      EXPECT_GT(differing(sample->image), 10);
      // A pointer move alone makes a new picture, with the cursor at its new place.
      const std::size_t seen = box.count();
      // The new place, 300, 300, is still over the green window but outside the counted square, so
      // the square must turn all but green again.
      XWarpPointer(x_, None, DefaultRootWindow(x_), 0, 0, 0, 0, 300, 300);
      XSync(x_, False);
      const auto moved = box.after(seen);
      ASSERT_TRUE(moved);
      EXPECT_EQ(differing(moved->image) > 10, false) << "the cursor left the watched square";
    } else {
      EXPECT_EQ(differing(sample->image), 0);
    }
    // The stream stops before the pointer goes back to 200, 200, where the next pass expects it
    // when it starts.
    stopStream(*stream);
    XWarpPointer(x_, None, DefaultRootWindow(x_), 0, 0, 0, 0, 200, 200);
    XSync(x_, False);
  }
}

TEST_F(X11CaptureTest, TheDrawnCursorFollowsItsImageAndWhatLiesUnderIt) {
  const Window under = window(0, 0, 400, 400, kGreen, backdrop_);
  const Window far = window(1000, 800, 200, 40, kGreen, backdrop_);
  XWarpPointer(x_, None, DefaultRootWindow(x_), 0, 0, 0, 0, 200, 200);
  XSync(x_, False);
  SampleBox box;
  auto stream = start(mainDisplayFilter(), settings(1920, 1080, true), box);
  ASSERT_TRUE(box.after(0));

  // A 16 × 16 cursor, its hot spot at its top left: the left half opaque red, the right half
  // red at half strength, which shows what lies under it (and would redden if the cursor were
  // drawn over itself).
  const Window root = DefaultRootWindow(x_);
  // The pixmap is 32 bits deep because the ARGB format needs an alpha channel. Its content is
  // undefined at first; filling with PictOpSrc replaces it, alpha included, where blending would
  // mix in whatever was there.
  const Pixmap pixmap = XCreatePixmap(x_, root, 16, 16, 32);
  const Picture picture = XRenderCreatePicture(x_, pixmap, XRenderFindStandardFormat(x_, PictStandardARGB32), 0, nullptr);
  // Render colours carry their alpha already multiplied in, so red at half strength has 0x8080 in
  // red as well as in alpha. With 0xffff in red it would be no valid half-clear red.
  const XRenderColor opaque{0xffff, 0, 0, 0xffff}, half{0x8080, 0, 0, 0x8080};
  XRenderFillRectangle(x_, PictOpSrc, picture, &opaque, 0, 0, 8, 16);
  XRenderFillRectangle(x_, PictOpSrc, picture, &half, 8, 0, 8, 16);
  // The hot spot 0, 0 puts the image's top left at the pointer, so it covers 200 to 215 each way:
  // x 204 falls in the opaque half and x 212 in the half-clear one. The server keeps the cursor
  // when the picture and pixmap it was made from are freed.
  const Cursor halfRed = XRenderCreateCursor(x_, picture, 0, 0);
  XRenderFreePicture(x_, picture);
  XFreePixmap(x_, pixmap);
  // Half-clear red keeps 0x80 of red and lets 127 / 255 of what lies beneath through, so full blue
  // or green becomes 0x7f. Drawn a second time over its own result, red would rise to about 0xc0,
  // far outside the tolerance of 6 used below.
  constexpr unsigned long redOverBlue = 0x80007f, redOverGreen = 0x807f00;

  // The pointer stands still; only its image changes.
  XDefineCursor(x_, under, halfRed);
  XSync(x_, False);
  const auto redrawn = pictureShowing(box, 204, 208, kRed);
  ASSERT_TRUE(redrawn);
  EXPECT_TRUE(near(at(redrawn->image, 204, 208), kRed)) << "the new cursor image is drawn";
  EXPECT_TRUE(near(at(redrawn->image, 212, 208), redOverGreen, 6));

  // What lies under the still cursor changes: it shows through the clear half, and the cursor
  // stays drawn over it.
  repaint(under, kBlue);
  // The wait watches 300, 300, well clear of the cursor, so it depends on the window's repaint
  // alone and leaves the cursor's pixels to the checks.
  const auto repainted = pictureShowing(box, 300, 300, kBlue);
  ASSERT_TRUE(repainted);
  EXPECT_TRUE(near(at(repainted->image, 212, 208), redOverBlue, 6));
  EXPECT_TRUE(near(at(repainted->image, 204, 208), kRed));

  // A change elsewhere: the cursor's rows are no change, and it is still there.
  repaint(far, kYellow);
  const auto elsewhere = pictureShowing(box, 1100, 820, kYellow);
  ASSERT_TRUE(elsewhere);
  EXPECT_FALSE(elsewhere->changed.isEvery());
  // Rows 190 to 226 take in the cursor's 200 to 215 with some room, while the repainted window
  // starts at row 800. A capture that erases and redraws the cursor for each picture must not
  // report those rows as changed.
  EXPECT_FALSE(elsewhere->changed.touches(190, 226)) << "the still cursor's rows were reported";
  EXPECT_TRUE(near(at(elsewhere->image, 204, 208), kRed));
  EXPECT_TRUE(near(at(elsewhere->image, 212, 208), redOverBlue, 6)) << "drawn over what lay under it, not over itself";
  stopStream(*stream);
  // The window gives up the cursor before it is freed, so `under` goes back to its parent's cursor
  // for the rest of the test.
  XUndefineCursor(x_, under);
  XFreeCursor(x_, halfRed);
  XSync(x_, False);
}

TEST_F(X11CaptureTest, ANewConfigurationChangesThePictureSize) {
  SampleBox box;
  auto stream = start(mainDisplayFilter(), settings(1920, 1080), box);
  ASSERT_TRUE(box.after(0));
  const std::size_t seen = box.count();
  std::optional<std::optional<Error>> result;
  stream->updateConfiguration(settings(1280, 720), [&](std::optional<Error> error) { result = error; });
  ASSERT_TRUE(runUntil([&] { return result.has_value(); }));
  // The completion ran and its inner optional is empty: the new size was accepted.
  EXPECT_FALSE(*result);
  const auto resized = box.after(seen);
  ASSERT_TRUE(resized);
  EXPECT_EQ(resized->image.width, 1280);
  EXPECT_EQ(resized->image.height, 720);
}

// Setting or deleting such a monitor sends no RandR event, only the root's ConfigureNotify: the
// capture must still hear that the shared monitor is gone.
TEST_F(X11CaptureTest, DeletingAHandMadeMonitorEndsItsStream) {
  // Both windows lie under the whole screen, but the monitor placed below spans 100 to 500 by 100
  // to 400. Picture point 200, 150 is therefore 300, 250 on the screen, in the red half.
  window(0, 0, 960, 1080, kRed, backdrop_);
  window(960, 0, 960, 1080, kBlue, backdrop_);
  HandMadeMonitor monitor(x_, server_->name());
  ASSERT_TRUE(monitor.place(100, 100, 400, 300));
  auto filter = capture_->displayFilter(monitor.id(), {});
  ASSERT_TRUE(filter.ok());
  SampleBox box;
  std::vector<Error> ended;
  auto stream = start(*filter, settings(400, 300), box, &ended);
  const auto first = pictureShowing(box, 200, 150, kRed);
  ASSERT_TRUE(first);
  EXPECT_TRUE(near(at(first->image, 200, 150), kRed)) << "the monitor as set";

  ASSERT_TRUE(monitor.remove());
  std::this_thread::sleep_for(500ms);
  stopStream(*stream);  // the stop completion orders the handler's write before our read
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].description, "The display was disconnected.");
}

TEST_F(X11CaptureTest, NoSampleFollowsTheStopCompletion) {
  const Window patch = window(0, 0, 50, 50, kGreen, backdrop_);
  SampleBox box;
  auto stream = start(mainDisplayFilter(), settings(320, 180), box);
  ASSERT_TRUE(box.after(0));
  stopStream(*stream);
  // Counted once the completion has run. On a running stream the repaint below would give a
  // picture within the 200 ms, four intervals at 20 a second, so an unchanged count shows that
  // nothing is delivered late.
  const std::size_t atStop = box.count();
  repaint(patch, kRed);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(box.count(), atStop);

  std::optional<std::optional<Error>> update;
  // The completion is still called on a stopped stream, this time with an error; a caller waiting
  // for it is not left hanging.
  stream->updateConfiguration(settings(64, 64), [&](std::optional<Error> error) { update = error; });
  ASSERT_TRUE(runUntil([&] { return update.has_value(); }));
  EXPECT_TRUE(*update) << "a stopped stream takes no configuration";
}

TEST_F(X11CaptureTest, AMissingDisplayOrWindowGivesNoFilter) {
  // An unknown id is refused when the filter is asked for, before any stream exists.
  EXPECT_FALSE(capture_->displayFilter(displays_->mainDisplay() + 999, {}).ok());
  EXPECT_FALSE(capture_->windowFilter(0x7ffffff).ok());
}

TEST_F(X11CaptureTest, TheJpegOfASampleDecodesToItsSizeAndColours) {
  window(0, 0, 960, 1080, kRed, backdrop_);
  window(960, 0, 960, 1080, kBlue, backdrop_);
  SampleBox box;
  start(mainDisplayFilter(), settings(1280, 720), box);
  const auto sample = box.after(0);
  ASSERT_TRUE(sample);

  TurboJpegEncoder encoder;
  const auto jpeg = encoder.encode(sample->image, 0.78);
  ASSERT_TRUE(jpeg);
  ASSERT_GT(jpeg->size(), 100u);
  tjhandle decoder = tjInitDecompress();
  int width = 0, height = 0, subsampling = -1, colourspace = -1;
  ASSERT_EQ(tjDecompressHeader3(decoder, jpeg->data(), jpeg->size(), &width, &height, &subsampling, &colourspace), 0);
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 720);
  EXPECT_EQ(subsampling, TJSAMP_420);
  Image decoded = Image::allocate(width, height);
  // The image's own stride is passed as the pitch, since a row may be longer than its pixels, and
  // BGRX is the byte order in which the image's pixels are read back.
  ASSERT_EQ(tjDecompress2(decoder, jpeg->data(), jpeg->size(), decoded.pixels.get(), width,
                          static_cast<int>(decoded.stride), height, TJPF_BGRX, 0), 0);
  tjDestroy(decoder);
  // JPEG is lossy, hence the tolerance of 12. The colours meet at column 640 of the picture, and
  // both points keep well away from it, because 4:2:0 stores colour at half resolution and blurs
  // such an edge.
  EXPECT_TRUE(near(at(decoded, 300, 360), kRed, 12));
  EXPECT_TRUE(near(at(decoded, 1000, 360), kBlue, 12));

  EXPECT_FALSE(encoder.encode(Image{}, 0.78)) << "nothing to encode";
  EXPECT_FALSE(encoder.encode(sample->image, 1.5)) << "quality outside 0…1";
  const auto small = encoder.encode(sample->image, 0.1);
  ASSERT_TRUE(small);
  EXPECT_LT(small->size(), jpeg->size()) << "a lower quality gives fewer bytes";
}

// A small change reports its own rows only, the frame is read afresh there alone, and a JPEG
// that re-encodes just those rows shows the whole screen as a fresh encode of it does.
TEST_F(X11CaptureTest, AChangeReportsItsRowsAndTheRowCachedJpegStillShowsTheWholeScreen) {
  struct Case {
    const char* what;
    int width, height;
    bool cursor;
    bool warp;      // the pointer moves instead of the patch
    bool topLevel;  // the patch is a top-level window of its own, away from the screen's corner
  };
  const Case cases[] = {
      {"unscaled", 1920, 1080, false, false, false},
      {"scaled", 1280, 720, false, false, false},
      {"the cursor moves", 1920, 1080, true, true, false},
      {"the cursor stands still while the patch changes", 1920, 1080, true, false, false},
      {"a top-level window draws", 1920, 1080, false, false, true},
  };
  window(0, 0, 960, 1080, kRed, backdrop_);
  window(960, 0, 960, 1080, kBlue, backdrop_);
  const Window childPatch = window(400, 300, 300, 20, kGreen, backdrop_);
  const Window topPatch = window(1100, 600, 300, 20, kGreen);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The pointer is parked away from both patches, so a cursor's rows stay apart from theirs.
    // This also undoes the move an earlier case made.
    XWarpPointer(x_, None, DefaultRootWindow(x_), 0, 0, 0, 0, 1500, 800);
    XSync(x_, False);
    SampleBox box;
    auto stream = start(mainDisplayFilter(), settings(c.width, c.height, c.cursor), box);
    const auto first = box.after(0);
    ASSERT_TRUE(first);
    // A stream's first picture has none before it to differ from, so it counts as changed
    // everywhere.
    EXPECT_TRUE(first->changed.isEvery());
    std::this_thread::sleep_for(200ms);
    const std::size_t settled = box.count();
    const int patchX = c.topLevel ? 1100 : 400, patchY = c.topLevel ? 600 : 300;
    const unsigned long patchColour = c.width == 1920 ? kMagenta : kYellow;
    if (c.warp) {
      XWarpPointer(x_, None, DefaultRootWindow(x_), 0, 0, 0, 0, 1500, 900);
      XSync(x_, False);
    } else {
      // Each case paints the patch another colour than the one before left it.
      repaint(c.topLevel ? topPatch : childPatch, patchColour);
    }
    // The expected rows are worked out on the screen and scaled to the picture. The patch's rows
    // 300 to 320 become about 200 to 213 at a height of 720. For the pointer they run from its old
    // place at 800 to 964, which is its new place at 900 plus 64 rows for the cursor's image.
    const double scale = c.height / 1080.0;
    const int top = static_cast<int>((c.warp ? 800 : patchY) * scale);
    const int bottom = static_cast<int>((c.warp ? 964 : patchY + 20) * scale);
    // The first picture after the change that has its rows.
    std::size_t index = settled;
    // Besides answering, this leaves `index` at the sample it found, which the checks below rely
    // on. The index stays right in the later copy because samples are added at the end.
    const auto showsChange = [&] {
      const auto all = box.all();
      for (index = settled; index < all.size(); ++index) {
        if (all[index].changed.touches(top, bottom)) return true;
      }
      return false;
    };
    ASSERT_TRUE(runUntil(showsChange));
    // Stopped before the samples are copied, so the list is final and its last picture is the one
    // the encoders are compared on.
    stopStream(*stream);
    const std::vector<ScreenSample> samples = box.all();
    const ScreenSample& changed = samples[index];
    ASSERT_FALSE(changed.changed.isEvery());
    EXPECT_LT(changed.changed.count(c.height), c.height / 4) << "only rows near the change";
    for (const auto& span : changed.changed.spans()) {
      // A span may reach 16 rows past the expected ones, but no further. The count above is the
      // coarser limit: 1080 / 4 = 270 rows, against a patch of 20.
      EXPECT_GE(span.first, top - 16);
      EXPECT_LE(span.end, bottom + 16);
      // Columns are checked only for an unscaled patch, where they are known exactly: 400 to 700,
      // with `right` one past the last. Scaling would shift them, and the cursor's width is not
      // known.
      if (!c.warp && c.width == 1920) {
        // Exactly the patch's columns: a pixel more costs a block more wherever an edge meets one.
        EXPECT_EQ(span.left, patchX);
        EXPECT_EQ(span.right, patchX + 300);
      }
    }
    // When only the pointer moved, the patch still has the colour an earlier case left, yellow
    // from the scaled one, and not `patchColour`.
    if (!c.warp) {
      EXPECT_TRUE(near(at(changed.image, static_cast<int>((patchX + 150) * scale), static_cast<int>((patchY + 10) * scale)),
                       patchColour, 24));
    }
    EXPECT_TRUE(near(at(changed.image, static_cast<int>(100 * scale), static_cast<int>(600 * scale)), kRed));

    // Every sample in order through one row-caching encoder, as the session does.
    StripJpegEncoder strips(2);
    std::optional<Bytes> last;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      // No sample may be skipped: `changed` describes the difference from the sample just before,
      // so the encoder would keep old rows for a change it was never told of.
      last = strips.encode(samples[i].image, 0.78, samples[i].changed);
      ASSERT_TRUE(last);
      if (i == index) {
        // Encoded rows are 16 pixels high, so the limit is 1080 / 16 / 4 = 16 of them, or 11 at a
        // height of 720. The unscaled patch at 300 to 320 touches just two.
        EXPECT_LT(strips.lastEncodedRows(), c.height / 16 / 4);
      }
    }
    StripJpegEncoder whole(0);
    EXPECT_TRUE(*last == *whole.encode(samples.back().image, 0.78)) << "the same bytes as one whole encode";
    const auto decoded = tessline::testing::decodeJpeg(*last);
    ASSERT_TRUE(decoded);
    // Takes screen coordinates, so the same points serve both picture sizes.
    const auto atScreen = [&](int x, int y) {
      const std::uint8_t* p = decoded->at(static_cast<int>(x * scale), static_cast<int>(y * scale));
      return Rgb{p[0], p[1], p[2]};
    };
    EXPECT_TRUE(near(atScreen(100, 600), kRed, 12));
    EXPECT_TRUE(near(atScreen(1800, 600), kBlue, 12));
    if (!c.warp) {
      EXPECT_TRUE(near(atScreen(patchX + 150, patchY + 10), patchColour, 24));
    }
  }
}

// --- The host's own windows ---------------------------------------------------------------------

TEST_F(X11CaptureTest, TheServerCanLeaveOurOwnWindowsOut) { EXPECT_TRUE(capture_->canLeaveOutOwnWindows()); }

TEST_F(X11CaptureTest, OurOwnWindowIsLeftOutAndWhatLiesBeneathShows) {
  OtherProcessWindow other(server_->name(), 1300, 100, 300, 200, kYellow);  // before any capture thread
  ASSERT_TRUE(other.shown());
  window(600, 400, 200, 200, kGreen, backdrop_);
  const Window beneath = window(1000, 400, 200, 200, kBlue);
  // Ours spans 500 to 1300 by 300 to 800, over the green child of the backdrop and the blue
  // top-level alike. Both have to be put back where it stood: one is part of another window's
  // content, the other a window of its own.
  ownWindow(500, 300, 800, 500, kMagenta);  // covers green and blue, under the other process's
  SampleBox box;
  start(mainDisplayFilter(), settings(1920, 1080), box);

  const auto picture = pictureShowing(box, 700, 500, kGreen);
  ASSERT_TRUE(picture);
  const struct {
    const char* what;
    int x, y;
    unsigned long colour;
  } expected[] = {
      {"a child of another top-level under ours", 700, 500, kGreen},
      {"a top-level under ours", 1100, 500, kBlue},
      {"the backdrop under ours", 550, 350, kGrey},
      {"the backdrop beside ours", 200, 200, kGrey},
      {"another process's window above ours", 1450, 200, kYellow},
      {"another process's window over the backdrop", 1350, 120, kYellow},
  };
  for (const auto& point : expected) {
    EXPECT_TRUE(near(at(picture->image, point.x, point.y), point.colour)) << point.what;
  }

  // Drawing under our window still makes new pictures.
  repaint(beneath, kRed);
  EXPECT_TRUE(pictureShowing(box, 1100, 500, kRed)) << "a covered window's drawing shows";

  // And an unchanged screen makes no pictures, also while ours is left out.
  std::this_thread::sleep_for(300ms);
  const std::size_t settled = box.count();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(box.count(), settled);
  stopStream(*streams_.back());
}

TEST_F(X11CaptureTest, AWindowManagersFrameAroundOurWindowIsLeftOut) {
  // A reparenting window manager: the top-level is its frame (no _NET_WM_PID, no WM_STATE) and
  // our window, the client with WM_STATE, sits inside it.
  const Window frame = window(300, 300, 400, 300, kYellow);
  const Window client = ownWindow(10, 30, 380, 260, kMagenta, frame);
  // Xlib takes format 32 data as an array of `long`, also where a long has 64 bits; an array of
  // 32-bit integers would be read wrongly.
  const long state[2] = {1, 0};  // NormalState, no icon
  const Atom wmState = XInternAtom(x_, "WM_STATE", False);
  XChangeProperty(x_, client, wmState, wmState, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(state), 2);
  // Another application's frame the same way, which stays.
  const Window otherFrame = window(1200, 300, 300, 200, kYellow);
  const Window otherClient = window(10, 30, 280, 160, kBlue, otherFrame);
  XChangeProperty(x_, otherClient, wmState, wmState, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(state), 2);
  // The other client gets a process id that is not ours, so the two framed windows differ in whose
  // they are and not in how they are built.
  setProcess(otherClient, 1);
  SampleBox box;
  start(mainDisplayFilter(), settings(1920, 1080), box);

  const auto picture = pictureShowing(box, 500, 450, kGrey);
  ASSERT_TRUE(picture);
  // Point 305, 305 belongs to the frame alone, as the client starts at 310, 330. Leaving out just
  // the client would show yellow here.
  EXPECT_TRUE(near(at(picture->image, 305, 305), kGrey)) << "the frame's own border is left out too";
  EXPECT_TRUE(near(at(picture->image, 1350, 400), kBlue)) << "another client in its frame shows";
  EXPECT_TRUE(near(at(picture->image, 1205, 305), kYellow)) << "with its frame";
  stopStream(*streams_.back());
}

TEST_F(X11CaptureTest, WithoutAWindowOfOursThePictureIsTheScreenAsItStands) {
  window(600, 400, 200, 200, kGreen, backdrop_);
  const Window ours = ownWindow(500, 300, 800, 500, kMagenta);
  XUnmapWindow(x_, ours);
  XSync(x_, False);
  SampleBox box;
  start(mainDisplayFilter(), settings(1920, 1080), box);
  const auto picture = pictureShowing(box, 700, 500, kGreen);
  ASSERT_TRUE(picture) << "an unmapped window of ours changes nothing";

  // Our window shows up on the screen: it is left out from the next picture on.
  const std::size_t before = box.count();
  XMapRaised(x_, ours);
  XSync(x_, False);
  // Takes the next picture whatever it shows. Green was there before the window was mapped, so
  // waiting for green could be met by an older picture, and a single picture with our window in it
  // would go unnoticed.
  const auto covered = box.after(before, 1000ms);
  ASSERT_TRUE(covered) << "mapping our window makes a new picture";
  EXPECT_TRUE(near(at(covered->image, 700, 500), kGreen)) << "not the magenta of ours";
  XUnmapWindow(x_, ours);
  XSync(x_, False);
  EXPECT_TRUE(pictureShowing(box, 700, 500, kGreen));
  stopStream(*streams_.back());
}

TEST_F(X11CaptureTest, WhileOursIsLeftOutThePictureFollowsWindowsMovedRaisedAndMapped) {
  window(600, 400, 200, 200, kGreen, backdrop_);
  // The display ends at column 1920, so at 2000 our window is mapped but covers nothing of it
  // until the first step moves it in.
  const Window ours = ownWindow(2000, 0, 800, 500, kMagenta);  // beside the display, not on it
  const Window lower = window(1300, 100, 300, 200, kBlue);
  window(1400, 150, 300, 200, kYellow);  // above `lower`
  SampleBox box;
  start(mainDisplayFilter(), settings(1920, 1080), box);
  ASSERT_TRUE(pictureShowing(box, 1450, 200, kYellow));

  // Each step changes what the picture must show only through the stacking order or whether
  // ours is on the display, both kept between pictures.
  const struct {
    const char* what;
    std::function<void()> step;
    int x, y;
    unsigned long colour;
  } steps[] = {
      {"ours moved onto the display is left out", [&] { XMoveWindow(x_, ours, 500, 300); }, 700, 500, kGreen},
      {"a window raised shows above the other", [&] { XRaiseWindow(x_, lower); }, 1450, 200, kBlue},
      {"a window made and mapped shows", [&] { window(100, 700, 200, 200, kRed); }, 200, 800, kRed},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.step();
    XSync(x_, False);
    const auto picture = pictureShowing(box, step.x, step.y, step.colour);
    ASSERT_TRUE(picture);
    EXPECT_TRUE(near(at(picture->image, step.x, step.y), step.colour));
    EXPECT_TRUE(near(at(picture->image, 700, 500), kGreen)) << "ours is left out";
  }
  stopStream(*streams_.back());
}

TEST_F(X11CaptureTest, AWindowMarkedOursOnlyAfterTheCaptureSawItIsLeftOutOnceShown) {
  window(600, 400, 200, 200, kGreen, backdrop_);
  // Made before the stream starts but marked as ours only later, as a toolkit sets _NET_WM_PID
  // after making the window and before showing it.
  const Window later = window(500, 300, 800, 500, kMagenta);
  XUnmapWindow(x_, later);
  XSync(x_, False);
  SampleBox box;
  start(mainDisplayFilter(), settings(1920, 1080), box);
  ASSERT_TRUE(pictureShowing(box, 700, 500, kGreen));

  // Marking the window draws nothing and it is still unmapped, so whose it is has to be found out
  // anew when it is shown; an answer kept from the start of the stream would put magenta in the
  // picture.
  setProcess(later, static_cast<unsigned long>(getpid()));
  const std::size_t before = box.count();
  XMapRaised(x_, later);
  XSync(x_, False);
  const auto shown = box.after(before, 1000ms);
  ASSERT_TRUE(shown) << "showing the window makes a new picture";
  EXPECT_TRUE(near(at(shown->image, 700, 500), kGreen)) << "what lies beneath, not the magenta of ours";
  // This point is under our window but beside the green one, so the backdrop's grey has to show.
  EXPECT_TRUE(near(at(shown->image, 1100, 700), kGrey));
  stopStream(*streams_.back());
}

}  // namespace
}  // namespace tessline::platform::desktop
