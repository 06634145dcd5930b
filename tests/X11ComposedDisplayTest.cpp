// The display picture composed without the host's own windows, against a real X server: which
// rows each picture names, and that the picture assembled from them is the whole scene beneath
// ours, pixel for pixel. The expected pictures come from a model of the test's rectangles.

#include "support/X11CaptureScene.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace tessline::testing {
namespace {

using namespace std::chrono_literals;
using platform::ChangedRows;
using platform::ScreenSample;

// The pictures are as big as the screen.
constexpr int kWidth = 1920, kHeight = 1080;

// What a picture must show: rectangles painted one over another, bottom first, in root (and
// picture) coordinates. Our own windows are never part of it.
struct Model {
  struct Paint {
    int x, y, width, height;
    unsigned long colour;
  };
  std::vector<Paint> paints;

  void paint(int x, int y, int width, int height, unsigned long colour) {
    paints.push_back({x, y, width, height, colour});
  }
  unsigned long at(int x, int y) const {
    for (auto it = paints.rbegin(); it != paints.rend(); ++it) {
      if (x >= it->x && x < it->x + it->width && y >= it->y && y < it->y + it->height) return it->colour;
    }
    return 0;  // the root's black
  }
};

// Every pixel of `image` is the model's colour.
::testing::AssertionResult shows(const platform::Image& image, const Model& model) {
  if (image.width != kWidth || image.height != kHeight) {
    return ::testing::AssertionFailure() << "a picture of " << image.width << "×" << image.height;
  }
  std::size_t wrong = 0;
  std::string first;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const Rgb got = tessline::testing::at(image, x, y);
      const unsigned long want = model.at(x, y);
      if (near(got, want, 0)) continue;
      if (wrong++ == 0) {
        char text[96];
        std::snprintf(text, sizeof text, "(%d, %d) is rgb(%d,%d,%d), not %06lx", x, y, got.r, got.g, got.b, want);
        first = text;
      }
    }
  }
  if (wrong == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << wrong << " pixels differ, the first " << first;
}

class X11ComposedDisplayTest : public X11CaptureScene {
 protected:
  void SetUp() override {
    X11CaptureScene::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    model_.paint(0, 0, kWidth, kHeight, kGrey);  // the backdrop
  }

  void TearDown() override {
    for (GC gc : gcs_) XFreeGC(x_, gc);
    X11CaptureScene::TearDown();
  }

  // A window of this process made and marked ours while unmapped, as a toolkit does before it
  // shows the curtain or the laser dot; `show` maps it.
  Window hiddenOwnWindow(int x, int y, int width, int height) {
    const Window made = window(x, y, width, height, kMagenta);
    XUnmapWindow(x_, made);
    setProcess(made, static_cast<unsigned long>(getpid()));
    return made;
  }
  void show(Window target) {
    XMapRaised(x_, target);
    XSync(x_, False);
  }

  // Draws a filled rectangle in `target` (its own coordinates) with the core protocol, as an
  // application draws a line of text.
  void fill(Drawable target, int x, int y, int width, int height, unsigned long colour) {
    GC gc = XCreateGC(x_, target, 0, nullptr);
    gcs_.push_back(gc);
    XSetForeground(x_, gc, colour);
    XFillRectangle(x_, target, gc, x, y, width, height);
    XSync(x_, False);
  }

  // Waits until the pictures stop coming for a while; how many came by then.
  std::size_t settled(SampleBox& box) {
    std::size_t count = box.count();
    for (int round = 0; round < 20; ++round) {
      std::this_thread::sleep_for(300ms);
      const std::size_t now = box.count();
      if (now == count) return now;
      count = now;
    }
    return count;
  }

  // The first picture after the first `seen` whose rows touch [top, end); none within 3 s.
  std::optional<ScreenSample> firstTouching(SampleBox& box, std::size_t seen, int top, int end) {
    std::optional<ScreenSample> found;
    runUntil([&] {
      const auto all = box.all();
      for (std::size_t i = seen; i < all.size(); ++i) {
        if (all[i].changed.touches(top, end)) {
          found = all[i];
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // The first picture after the first `seen`, and the one that shows `model` (perhaps the same).
  struct Pictures {
    std::optional<ScreenSample> first, showing;
  };
  Pictures untilShowing(SampleBox& box, std::size_t seen) {
    Pictures pictures;
    std::size_t looked = seen;
    runUntil([&] {
      const auto all = box.all();
      if (all.size() <= looked) return false;
      pictures.first = all[seen];
      looked = all.size();
      if (!shows(all.back().image, model_)) return false;
      pictures.showing = all.back();
      return true;
    });
    return pictures;
  }

  Model model_;
  std::vector<GC> gcs_;
};

TEST_F(X11ComposedDisplayTest, ADrawingBesideOrBeneathOursNamesOnlyItsRowsAndThePictureIsTheWholeSceneBeneath) {
  // An application window partly under ours, a child window of the backdrop, ours over both.
  const Window application = window(1000, 200, 600, 500, kBlue);
  model_.paint(1000, 200, 600, 500, kBlue);
  const Window child = window(200, 600, 400, 300, kGreen, backdrop_);
  model_.paint(200, 600, 400, 300, kGreen);
  const Window ours = hiddenOwnWindow(500, 400, 700, 400);  // over both
  SampleBox box;
  start(mainDisplayFilter(), settings(kWidth, kHeight), box);
  show(ours);
  const Pictures shown = untilShowing(box, 0);
  ASSERT_TRUE(shown.showing) << "ours never left out of the picture";

  const struct {
    const char* what;
    Window target;
    int originX, originY;     // of `target`, in root coordinates
    int x, y, width, height;  // in `target`
    unsigned long colour;
  } drawings[] = {
      {"a line in an application beside ours", application, 1000, 200, 150, 30, 400, 14, kYellow},
      {"a line in an application partly under ours", application, 1000, 200, 50, 400, 300, 14, kRed},
      {"a line in a child window of the backdrop, partly under ours", child, 200, 600, 20, 100, 360, 14, kBlue},
      {"a line across the backdrop under ours only", backdrop_, 0, 0, 600, 500, 300, 10, kYellow},
  };
  for (const auto& drawing : drawings) {
    SCOPED_TRACE(drawing.what);
    const std::size_t seen = settled(box);
    fill(drawing.target, drawing.x, drawing.y, drawing.width, drawing.height, drawing.colour);
    const int left = drawing.originX + drawing.x, top = drawing.originY + drawing.y;
    model_.paint(left, top, drawing.width, drawing.height, drawing.colour);
    const auto picture = firstTouching(box, seen, top, top + drawing.height);
    ASSERT_TRUE(picture) << "no picture named the drawing's rows";
    ASSERT_FALSE(picture->changed.isEvery()) << "every row, for a drawing " << drawing.height << " rows high";
    for (const ChangedRows::Span& span : picture->changed.spans()) {
      EXPECT_GE(span.first, top);
      EXPECT_LE(span.end, top + drawing.height);
      EXPECT_EQ(span.left, left);
      EXPECT_EQ(span.right, left + drawing.width);
    }
    EXPECT_TRUE(shows(picture->image, model_));
  }

  // A child window moved inside its top-level (as a toolkit scrolls or lays out): drawing of that
  // top-level, in the rows it left and the rows it took.
  const std::size_t seen = settled(box);
  XMoveWindow(x_, child, 250, 650);
  XSync(x_, False);
  model_.paints = {{0, 0, kWidth, kHeight, kGrey},           {600, 500, 300, 10, kYellow},
                   {250, 650, 400, 300, kGreen},             {270, 750, 360, 14, kBlue},
                   {1000, 200, 600, 500, kBlue},             {1150, 230, 400, 14, kYellow},
                   {1050, 600, 300, 14, kRed}};
  const Pictures moved = untilShowing(box, seen);
  ASSERT_TRUE(moved.showing) << "never the child at its new place";
  const auto all = box.all();
  for (std::size_t i = seen; i < all.size(); ++i) {
    ASSERT_FALSE(all[i].changed.isEvery());
    for (const ChangedRows::Span& span : all[i].changed.spans()) {
      EXPECT_GE(span.first, 600);
      EXPECT_LE(span.end, 950);
    }
  }
}

TEST_F(X11ComposedDisplayTest, OurWindowsMovingDrawingOrShowingBesideOneOfOursGiveNoChangedPicture) {
  const Window application = window(1000, 200, 600, 500, kBlue);
  model_.paint(1000, 200, 600, 500, kBlue);
  const Window dot = hiddenOwnWindow(700, 300, 32, 32);  // as the laser dot
  const Window second = hiddenOwnWindow(100, 100, 300, 200);
  SampleBox box;
  start(mainDisplayFilter(), settings(kWidth, kHeight), box);
  show(dot);
  ASSERT_TRUE(untilShowing(box, 0).showing);

  // What a step uncovers, the X server paints afresh in the windows beneath (their background,
  // and an Expose makes an application draw it again): drawing in a window that is not ours,
  // which may be real, so those rows are composed again. Nothing else may be named, and the
  // picture stays the scene beneath; a step that uncovers nothing makes no picture at all.
  const struct {
    const char* what;
    std::function<void()> step;
    std::vector<Model::Paint> uncovered;  // the colours are unused
  } steps[] = {
      {"the dot moves over the backdrop", [&] { XMoveWindow(x_, dot, 300, 800); }, {{700, 300, 32, 32, 0}}},
      {"the dot moves onto an application", [&] { XMoveWindow(x_, dot, 1200, 400); }, {{300, 800, 32, 32, 0}}},
      {"the dot moves in small steps",
       [&] {
         for (int step = 1; step < 20; ++step) {
           XMoveWindow(x_, dot, 1200 + 7 * step, 400 + 3 * step);
           XFlush(x_);
           std::this_thread::sleep_for(10ms);
         }
       },
       {{1200, 400, 7 * 19 + 32, 3 * 19 + 32, 0}}},
      {"the dot is repainted", [&] { repaint(dot, kYellow); }, {}},
      {"the dot is lowered and raised",
       [&] {
         XLowerWindow(x_, dot);
         XRaiseWindow(x_, dot);
       },
       {{1333, 457, 32, 32, 0}}},
      {"another of ours is shown", [&] { show(second); }, {}},
      {"the other of ours is made smaller", [&] { XResizeWindow(x_, second, 300, 100); }, {{100, 200, 300, 100, 0}}},
      {"the other of ours is hidden again", [&] { XUnmapWindow(x_, second); }, {{100, 100, 300, 100, 0}}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const std::size_t seen = settled(box);
    step.step();
    XSync(x_, False);
    std::this_thread::sleep_for(500ms);
    const std::vector<ScreenSample> all = box.all();
    if (step.uncovered.empty()) EXPECT_EQ(all.size(), seen) << "a picture for a change that is not in it";
    for (std::size_t i = seen; i < all.size(); ++i) {
      ASSERT_FALSE(all[i].changed.isEvery());
      for (const ChangedRows::Span& span : all[i].changed.spans()) {
        const bool inUncovered = std::any_of(step.uncovered.begin(), step.uncovered.end(), [&](const Model::Paint& r) {
          return span.first >= r.y && span.end <= r.y + r.height && span.left >= r.x && span.right <= r.x + r.width;
        });
        EXPECT_TRUE(inUncovered) << "rows [" << span.first << ", " << span.end << "), columns [" << span.left << ", "
                                 << span.right << ")";
      }
      EXPECT_TRUE(shows(all[i].image, model_));
    }
  }

  // The stream still follows the others' drawing, and owes no whole picture for the steps.
  const std::size_t seen = settled(box);
  fill(application, 100, 100, 200, 12, kGreen);
  model_.paint(1100, 300, 200, 12, kGreen);
  const auto picture = firstTouching(box, seen, 300, 312);
  ASSERT_TRUE(picture);
  EXPECT_FALSE(picture->changed.isEvery());
  EXPECT_LE(picture->changed.count(kHeight), 12);
  EXPECT_TRUE(shows(picture->image, model_)) << "the dot left out where it is now";
}

TEST_F(X11ComposedDisplayTest, AnotherWindowRaisedMovedMappedOrUnmappedGivesEveryRow) {
  const Window lower = window(1000, 200, 600, 500, kBlue);
  const Window upper = window(1300, 400, 400, 400, kYellow);
  const Window later = window(100, 700, 300, 200, kRed);
  XUnmapWindow(x_, later);
  XSync(x_, False);
  const Window ours = hiddenOwnWindow(900, 300, 300, 300);
  SampleBox box;
  start(mainDisplayFilter(), settings(kWidth, kHeight), box);
  show(ours);
  model_.paint(1000, 200, 600, 500, kBlue);
  model_.paint(1300, 400, 400, 400, kYellow);
  ASSERT_TRUE(untilShowing(box, 0).showing);

  // Each step says what the scene beneath ours becomes, bottom to top.
  const struct {
    const char* what;
    std::function<void()> step;
    std::vector<Model::Paint> scene;
  } steps[] = {
      {"a lower window raised", [&] { XRaiseWindow(x_, lower); },
       {{1300, 400, 400, 400, kYellow}, {1000, 200, 600, 500, kBlue}}},
      {"a window moved under ours", [&] { XMoveWindow(x_, upper, 800, 250); },
       {{800, 250, 400, 400, kYellow}, {1000, 200, 600, 500, kBlue}}},
      {"a window resized", [&] { XResizeWindow(x_, lower, 300, 300); },
       {{800, 250, 400, 400, kYellow}, {1000, 200, 300, 300, kBlue}}},
      {"a window mapped", [&] { XMapRaised(x_, later); },
       {{800, 250, 400, 400, kYellow}, {1000, 200, 300, 300, kBlue}, {100, 700, 300, 200, kRed}}},
      {"a window unmapped", [&] { XUnmapWindow(x_, upper); },
       {{1000, 200, 300, 300, kBlue}, {100, 700, 300, 200, kRed}}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const std::size_t seen = settled(box);
    step.step();
    XSync(x_, False);
    model_.paints.resize(1);
    for (const auto& paint : step.scene) model_.paints.push_back(paint);
    const Pictures pictures = untilShowing(box, seen);
    ASSERT_TRUE(pictures.first) << "no picture";
    EXPECT_TRUE(pictures.first->changed.isEvery());
    EXPECT_TRUE(pictures.showing) << "never the scene beneath ours";
  }
}

TEST_F(X11ComposedDisplayTest, OurFirstWindowShownAndOurLastHiddenGiveEveryRow) {
  const Window application = window(1000, 200, 600, 500, kBlue);
  model_.paint(1000, 200, 600, 500, kBlue);
  const Window first = hiddenOwnWindow(900, 300, 300, 300);
  const Window second = hiddenOwnWindow(100, 100, 300, 300);
  SampleBox box;
  start(mainDisplayFilter(), settings(kWidth, kHeight), box);
  ASSERT_TRUE(untilShowing(box, 0).showing);

  // Composed while one of ours is on the display, the plain grab otherwise: the screen without
  // ours either way.
  const struct {
    const char* what;
    std::function<void()> before;  // not yet the switch
    std::function<void()> step;
  } steps[] = {
      {"the first of ours shown", [] {}, [&] { show(first); }},
      {"ours all hidden", [] {}, [&] { XUnmapWindow(x_, first); }},
      {"both of ours shown", [] {}, [&] {
         show(first);
         show(second);
       }},
      {"the last of ours on the display moved off it", [&] { XMoveWindow(x_, first, 2000, 0); },
       [&] { XMoveWindow(x_, second, 2000, 500); }},
      {"one of ours moved back onto it", [] {}, [&] { XMoveWindow(x_, second, 1500, 500); }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.before();
    XSync(x_, False);
    const std::size_t seen = settled(box);
    step.step();
    XSync(x_, False);
    const Pictures pictures = untilShowing(box, seen);
    ASSERT_TRUE(pictures.first) << "no picture";
    EXPECT_TRUE(pictures.first->changed.isEvery());
    EXPECT_TRUE(pictures.showing) << "never the screen without ours";
  }
  // Plain again while ours is off the display: a drawing names its rows as the root grab does.
  XMoveWindow(x_, second, 2000, 500);
  XSync(x_, False);
  const std::size_t seen = settled(box);
  fill(application, 10, 10, 100, 8, kRed);
  model_.paint(1010, 210, 100, 8, kRed);
  const auto picture = firstTouching(box, seen, 210, 218);
  ASSERT_TRUE(picture);
  EXPECT_FALSE(picture->changed.isEvery());
  EXPECT_TRUE(shows(picture->image, model_));
}

TEST_F(X11ComposedDisplayTest, DrawingOnTheDesktopsBackgroundNamesItsRowsAndANewBackgroundEveryRow) {
  // A desktop's background, published as a desktop does: the root's background pixmap, named by
  // the root's _XROOTPMAP_ID. Only what the backdrop covered is left to see.
  const Window root = DefaultRootWindow(x_);
  const Atom rootPixmap = XInternAtom(x_, "_XROOTPMAP_ID", False);
  const auto publish = [&](unsigned long colour) {
    const Pixmap pixmap = XCreatePixmap(x_, root, kWidth, kHeight, DefaultDepth(x_, DefaultScreen(x_)));
    fill(pixmap, 0, 0, kWidth, kHeight, colour);
    XChangeProperty(x_, root, rootPixmap, XA_PIXMAP, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&pixmap),
                    1);
    XSetWindowBackgroundPixmap(x_, root, pixmap);
    XClearWindow(x_, root);
    XSync(x_, False);
    return pixmap;
  };
  std::vector<Pixmap> published{publish(kGreen)};
  XUnmapWindow(x_, backdrop_);
  model_.paints = {{0, 0, kWidth, kHeight, kGreen}};
  const Window application = window(1000, 200, 600, 500, kBlue);
  model_.paint(1000, 200, 600, 500, kBlue);
  const Window ours = hiddenOwnWindow(0, 0, 1200, 600);
  SampleBox box;
  start(mainDisplayFilter(), settings(kWidth, kHeight), box);
  show(ours);
  ASSERT_TRUE(untilShowing(box, 0).showing);

  std::size_t seen = settled(box);
  fill(published.back(), 100, 300, 900, 6, kYellow);  // under ours
  model_.paint(100, 300, 900, 6, kYellow);
  const auto drawn = firstTouching(box, seen, 300, 306);
  ASSERT_TRUE(drawn) << "drawing on the background made no picture";
  EXPECT_FALSE(drawn->changed.isEvery());
  for (const ChangedRows::Span& span : drawn->changed.spans()) {
    EXPECT_GE(span.first, 300);
    EXPECT_LE(span.end, 306);
  }
  EXPECT_TRUE(shows(drawn->image, model_));

  seen = settled(box);
  published.push_back(publish(kRed));
  model_.paints = {{0, 0, kWidth, kHeight, kRed}, {1000, 200, 600, 500, kBlue}};
  const Pictures replaced = untilShowing(box, seen);
  ASSERT_TRUE(replaced.first);
  EXPECT_TRUE(replaced.first->changed.isEvery());
  EXPECT_TRUE(replaced.showing) << "never the new background";

  stopStream(*streams_.back());
  XDeleteProperty(x_, root, rootPixmap);
  XSetWindowBackgroundPixmap(x_, root, None);
  XClearWindow(x_, root);
  for (Pixmap pixmap : published) XFreePixmap(x_, pixmap);
  XDestroyWindow(x_, application);
  XSync(x_, False);
}

}  // namespace
}  // namespace tessline::testing
