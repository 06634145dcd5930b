// The capture of one window against a real X server: the rows each picture names, and that the
// frame kept from picture to picture (read again only where the window's damage lies) shows
// the window exactly as the server holds it, covered or not.

// GoogleTest (through the scene) before Xlib, whose macros (None, Bool, …) would break it.
#include "support/X11CaptureScene.h"

#include <X11/extensions/Xcomposite.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <sstream>
#include <vector>

namespace tessline::platform {

// GoogleTest finds it by the type's namespace.
void PrintTo(const ChangedRows& rows, std::ostream* out) {
  if (rows.isEvery()) {
    *out << "every row";
    return;
  }
  *out << "rows";
  for (const auto& span : rows.spans()) {
    *out << " [" << span.first << ", " << span.end << ") of columns [" << span.left << ", ";
    if (span.right == ChangedRows::everyColumn) {
      *out << "…)";
    } else {
      *out << span.right << ")";
    }
  }
  if (rows.isNone()) *out << " none";
}

}  // namespace tessline::platform

namespace tessline::platform::desktop {
namespace {

using namespace std::chrono_literals;
using tessline::testing::kBlue;
using tessline::testing::kGreen;
using tessline::testing::kMagenta;
using tessline::testing::kRed;
using tessline::testing::kYellow;
using tessline::testing::SampleBox;

constexpr int kWidth = 640, kHeight = 480;

// A filled rectangle in the shared window's own coordinates.
struct Fill {
  int x, y, width, height;
};

class X11WindowSourceTest : public tessline::testing::X11CaptureScene {
 protected:
  // Shares `shared` at its own size; once its first picture is in (the capture's expose clears
  // it to its background), paints it with a pattern whose every row and column differ, so that
  // a band read into the wrong rows, or not read, shows; and waits until that is in too.
  void sharePatterned(Window shared, SampleBox& box) {
    auto filter = capture_->windowFilter(static_cast<WindowID>(shared));
    ASSERT_TRUE(filter.ok()) << filter.error().description;
    start(*filter, settings(0, 0), box);
    const auto first = box.after(0);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->changed.isEvery());
    settle(box);
    paintPattern(shared);
    settle(box);
  }

  void paintPattern(Window made) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(x_, made, &attributes);
    const int width = attributes.width, height = attributes.height;
    const int screen = DefaultScreen(x_);
    XImage* image = XCreateImage(x_, DefaultVisual(x_, screen), DefaultDepth(x_, screen), ZPixmap, 0,
                                 static_cast<char*>(std::malloc(static_cast<std::size_t>(width) * height * 4)),
                                 width, height, 32, 0);
    for (int row = 0; row < height; ++row) {
      for (int column = 0; column < width; ++column) {
        XPutPixel(image, column, row,
                  static_cast<unsigned long>((row & 0xff) << 16 | (column & 0xff) << 8 | ((row + 3 * column) & 0xff)));
      }
    }
    XPutImage(x_, made, DefaultGC(x_, screen), image, 0, 0, 0, 0, width, height);
    XDestroyImage(image);
    XSync(x_, False);
  }

  void fill(Window target, const Fill& f, unsigned long colour) {
    XSetForeground(x_, DefaultGC(x_, DefaultScreen(x_)), colour);
    XFillRectangle(x_, target, DefaultGC(x_, DefaultScreen(x_)), f.x, f.y, static_cast<unsigned>(f.width),
                   static_cast<unsigned>(f.height));
    XSync(x_, False);
  }

  // Whether `image` holds exactly the window's pixels as the server holds them: its own
  // storage (the capture keeps it redirected), inside the border, whatever covers it.
  ::testing::AssertionResult showsServersContent(const Image& image, Window target) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(x_, target, &attributes)) return ::testing::AssertionFailure() << "no window";
    if (image.width != attributes.width || image.height != attributes.height) {
      return ::testing::AssertionFailure() << "picture " << image.width << "×" << image.height << ", window "
                                           << attributes.width << "×" << attributes.height;
    }
    const Pixmap pixmap = XCompositeNameWindowPixmap(x_, target);
    const int border = attributes.border_width;
    XImage* held = XGetImage(x_, pixmap, border, border, static_cast<unsigned>(attributes.width),
                             static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    XFreePixmap(x_, pixmap);
    if (!held) return ::testing::AssertionFailure() << "the window's pixmap cannot be read";
    int wrong = 0;
    std::ostringstream first;
    for (int row = 0; row < image.height; ++row) {
      for (int column = 0; column < image.width; ++column) {
        const std::uint8_t* p = image.pixel(column, row);
        const unsigned long got = static_cast<unsigned long>(p[2]) << 16 | p[1] << 8 | p[0];
        const unsigned long want = XGetPixel(held, column, row) & 0xffffff;
        if (got != want && wrong++ == 0) {
          first << "first at (" << column << ", " << row << "): " << std::hex << got << ", server " << want;
        }
      }
    }
    XDestroyImage(held);
    if (wrong == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << wrong << " pixels differ, " << first.str();
  }

  // What the pictures after the first `seen` say changed, all together, once they touch each
  // span of `awaited` (every row: once there is one) and no new one followed for a while (so
  // that whatever else they name is in), and the newest of them.
  struct Changes {
    ChangedRows rows;
    std::optional<ScreenSample> newest;
    bool firstIsEvery = false;
  };
  Changes changesAfter(SampleBox& box, std::size_t seen, const ChangedRows& awaited) {
    const auto touched = [&] {
      const auto all = box.all();
      ChangedRows named;
      for (std::size_t i = seen; i < all.size(); ++i) named.add(all[i].changed);
      if (awaited.isEvery()) return all.size() > seen;
      for (const auto& span : awaited.spans()) {
        if (!named.touches(span.first, span.end)) return false;
      }
      return true;
    };
    Changes changes;
    if (!runUntil(touched, 5000ms)) return changes;
    for (std::size_t count = box.count(); box.after(count, 300ms); count = box.count()) {
    }
    const auto all = box.all();
    for (std::size_t i = seen; i < all.size(); ++i) changes.rows.add(all[i].changed);
    changes.newest = all.back();
    changes.firstIsEvery = all[seen].changed.isEvery();
    return changes;
  }

  // Waits until no picture came for a while: what the start or the last step brought is in.
  void settle(SampleBox& box) {
    for (std::size_t count = box.count(); box.after(count, 300ms); count = box.count()) {
    }
  }
};

// Drawing into a part of the window names just that part, rows and columns, and the frame kept
// between pictures (read again only there) is the window as the server holds it, though
// another window covers half of it. The old source named every row of every picture.
TEST_F(X11WindowSourceTest, ASmallChangeNamesOnlyItsRowsAndThePictureStaysWhole) {
  const Window shared = window(100, 100, kWidth, kHeight, kYellow);
  const Window child = window(500, 300, 100, 40, kRed, shared);
  window(420, 50, 600, 700, kMagenta);  // over the right half of it
  SampleBox box;
  ASSERT_NO_FATAL_FAILURE(sharePatterned(shared, box));

  struct Case {
    const char* what;
    std::vector<Fill> fills;                   // drawn into the window
    bool repaintChild;                         // the child window cleared to another colour
    std::vector<ChangedRows::Span> expected;   // rows and columns, in the window's coordinates
  };
  const Case cases[] = {
      {"one line in the middle", {{40, 200, 300, 20}}, false, {{200, 220, 40, 340}}},
      {"one line under the covering window", {{450, 120, 150, 16}}, false, {{120, 136, 450, 600}}},
      {"the first and the last row", {{0, 0, kWidth, 1}, {0, kHeight - 1, kWidth, 1}}, false,
       {{0, 1, 0, kWidth}, {kHeight - 1, kHeight, 0, kWidth}}},
      {"a stroke partly outside the window", {{-50, 100, 200, 10}}, false, {{100, 110, 0, 150}}},
      {"a child window repainted", {}, true, {{300, 340, 500, 600}}},
      {"most of the window, read whole", {{0, 40, kWidth, 400}}, false, {{40, 440, 0, kWidth}}},
  };
  unsigned long colour = kBlue;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    colour ^= 0x00ffff;  // each case another colour than the one before left
    const std::size_t seen = box.count();
    for (const Fill& f : c.fills) fill(shared, f, colour);
    if (c.repaintChild) repaint(child, colour);
    ChangedRows expected;
    for (const auto& span : c.expected) expected.add(span.first, span.end, span.left, span.right);
    const Changes changes = changesAfter(box, seen, expected);
    ASSERT_TRUE(changes.newest) << "no picture named the change";
    EXPECT_EQ(changes.rows, expected);
    EXPECT_TRUE(showsServersContent(changes.newest->image, shared));
  }
}

// Whatever gives the window new storage makes the next picture name every row, and it shows
// the new storage's pixels.
TEST_F(X11WindowSourceTest, NewStorageNamesEveryRowAndShowsTheNewPixels) {
  const Window shared = window(100, 100, kWidth, kHeight, kYellow);
  window(420, 50, 600, 700, kMagenta);  // over part of it
  SampleBox box;
  ASSERT_NO_FATAL_FAILURE(sharePatterned(shared, box));

  const struct {
    const char* what;
    std::function<void()> act;
  } cases[] = {
      {"a larger size", [&] { XResizeWindow(x_, shared, kWidth + 60, kHeight + 40); }},
      {"a smaller size", [&] { XResizeWindow(x_, shared, kWidth - 100, kHeight - 80); }},
      {"a border", [&] { XSetWindowBorderWidth(x_, shared, 4); }},
      {"unmapped and mapped again",
       [&] {
         XUnmapWindow(x_, shared);
         XSync(x_, False);
         std::this_thread::sleep_for(100ms);
         XMapWindow(x_, shared);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t seen = box.count();
    c.act();
    XSync(x_, False);
    const Changes changes = changesAfter(box, seen, ChangedRows::every());
    ASSERT_TRUE(changes.newest) << "no picture after it";
    EXPECT_TRUE(changes.firstIsEvery);
    EXPECT_TRUE(showsServersContent(changes.newest->image, shared));
    // A small change after it is told by its rows again.
    const std::size_t before = box.count();
    fill(shared, {10, 60, 50, 8}, kGreen);
    ChangedRows expected;
    expected.add(60, 68, 10, 60);
    const Changes after = changesAfter(box, before, expected);
    ASSERT_TRUE(after.newest);
    EXPECT_EQ(after.rows, expected);
    EXPECT_TRUE(showsServersContent(after.newest->image, shared));
  }
}

// Moving the window, partly off the screen too, changes where it is, not what it shows: the
// server's damage over all of it is read, but no row is named; drawing right after the move,
// inside that damage, is named by its own rows; and the pictures show the window's own pixels.
TEST_F(X11WindowSourceTest, AMoveNamesOnlyTheRowsDrawnWithIt) {
  const Window shared = window(100, 100, kWidth, kHeight, kYellow);
  SampleBox box;
  ASSERT_NO_FATAL_FAILURE(sharePatterned(shared, box));

  const struct {
    int x, y;
    unsigned long drawn;  // a line drawn in this colour right after the move, before any picture
  } cases[] = {{700, 400, 0}, {-200, 50, kBlue}, {150, 120, 0}, {300, 300, kRed}};
  unsigned long colour = kBlue;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "moved to " << c.x << ", " << c.y << (c.drawn ? " and drawn" : ""));
    colour ^= 0x00ffff;
    const std::size_t seen = box.count();
    XMoveWindow(x_, shared, c.x, c.y);
    ChangedRows expected;
    if (c.drawn) {
      fill(shared, {200, 30, 100, 12}, c.drawn);  // flushes the move with it
      expected.add(30, 42, 200, 300);
    }
    XSync(x_, False);
    std::this_thread::sleep_for(100ms);
    settle(box);
    const auto all = box.all();
    ASSERT_GT(all.size(), seen) << "the server's damage brings a picture";
    ChangedRows named;
    for (std::size_t i = seen; i < all.size(); ++i) named.add(all[i].changed);
    EXPECT_EQ(named, expected);
    EXPECT_TRUE(showsServersContent(all.back().image, shared));

    // A change after it is told by its rows as before.
    const std::size_t before = box.count();
    fill(shared, {20, 400, 60, 6}, colour);
    ChangedRows later;
    later.add(400, 406, 20, 80);
    const Changes changes = changesAfter(box, before, later);
    ASSERT_TRUE(changes.newest);
    EXPECT_EQ(changes.rows, later);
    EXPECT_TRUE(showsServersContent(changes.newest->image, shared));
  }
}

// A window with a border is read inside it: its pixels start at the border's inner corner, and
// its damage names the rows where it was drawn.
TEST_F(X11WindowSourceTest, ABorderedWindowIsReadInsideItsBorder) {
  XSetWindowAttributes attributes{};
  attributes.background_pixel = kYellow;
  attributes.border_pixel = kMagenta;
  attributes.override_redirect = True;
  const Window shared = XCreateWindow(x_, DefaultRootWindow(x_), 200, 200, 300, 200, 7, CopyFromParent, InputOutput,
                                      CopyFromParent, CWBackPixel | CWBorderPixel | CWOverrideRedirect, &attributes);
  XMapRaised(x_, shared);
  XSync(x_, False);
  auto filter = capture_->windowFilter(static_cast<WindowID>(shared));
  ASSERT_TRUE(filter.ok()) << filter.error().description;
  SampleBox box;
  start(*filter, settings(0, 0), box);
  const auto first = box.after(0);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->image.width, 300);
  EXPECT_TRUE(tessline::testing::near(tessline::testing::at(first->image, 0, 0), kYellow));
  EXPECT_TRUE(tessline::testing::near(tessline::testing::at(first->image, 299, 199), kYellow));
  settle(box);

  const std::size_t seen = box.count();
  fill(shared, {0, 0, 20, 10}, kBlue);
  ChangedRows expected;
  expected.add(0, 10, 0, 20);
  const Changes changes = changesAfter(box, seen, expected);
  ASSERT_TRUE(changes.newest);
  EXPECT_EQ(changes.rows, expected);
  EXPECT_TRUE(showsServersContent(changes.newest->image, shared));
}

}  // namespace
}  // namespace tessline::platform::desktop
