// The privacy curtain's Qt window on a real X server: what it covers and paints, the layer it asks
// for, and that clicks pass through it to the window beneath. The X server is an Xvfb of this
// program's own, so that its windows and pointer moves meet no other suite's.
#include "platform/linux/QtCurtainWindow.h"
#include "platform/linux/QtPanels.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include "platform/linux/QtLoop.h"
#include "support/PrivateDisplay.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace tessline::platform::desktop {
namespace {

auto* const privateDisplay = tessline::testing::PrivateDisplay::install("1280x800x24");

constexpr const char* kNotice = "Tessline is sharing this Mac\nTo end the session, choose Stop sharing in the Tessline menu.";

class QtCurtainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/test starts Xvfb)";
    ASSERT_TRUE(privateDisplay->running()) << "Xvfb did not start";
    if (!QCoreApplication::instance()) {
      ::setenv("QT_QPA_PLATFORM", "xcb", 1);
      static int argc = 1;
      static char name[] = "QtCurtainWindowTest";
      static char* argv[] = {name, nullptr};
      privateDisplay->application = std::make_unique<QGuiApplication>(argc, argv);
    }
    display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
  }
  void TearDown() override {
    if (display) XCloseDisplay(display);
  }

  // The root window's pixel at x, y as 0xRRGGBB.
  unsigned long pixel(int x, int y) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return ~0ul;
    const unsigned long value = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return value;
  }
  // Rows of the root window between `top` and `bottom` on which some pixel is the notice's grey.
  std::set<int> greyRows(int top, int bottom, int width) {
    std::set<int> rows;
    XImage* image = XGetImage(display, DefaultRootWindow(display), 0, top, width, bottom - top, AllPlanes, ZPixmap);
    if (!image) return rows;
    for (int y = 0; y < bottom - top; ++y)
      for (int x = 0; x < width; ++x)
        if ((XGetPixel(image, x, y) & 0xffffff) == 0xc0c0c0) {
          rows.insert(top + y);
          break;
        }
    XDestroyImage(image);
    return rows;
  }
  static void spin(double secondsValue) { QtLoop::spinUntil([] { return false; }, seconds(secondsValue)); }

  Display* display = nullptr;
};

TEST_F(QtCurtainWindowTest, CoversItsScreenInBlackWithTheNoticeAsADock) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  QtPanels panels;
  auto curtain = panels.makeCurtainWindow({0, 0, static_cast<double>(screen.width()), static_cast<double>(screen.height())},
                                          kNotice);
  auto* window = static_cast<QtCurtainWindow*>(curtain.get())->window();
  ASSERT_TRUE(QtLoop::spinUntil([&] { return window->isExposed(); }, seconds(5)));
  spin(0.2);  // the first paint
  EXPECT_EQ(window->geometry(), screen);
  EXPECT_TRUE(window->flags() & Qt::WindowTransparentForInput);
  EXPECT_TRUE(window->flags() & Qt::WindowDoesNotAcceptFocus);
  EXPECT_TRUE(window->flags() & Qt::FramelessWindowHint);

  // The window type window managers keep above ordinary windows.
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  ASSERT_EQ(XGetWindowProperty(display, static_cast<Window>(window->winId()), XInternAtom(display, "_NET_WM_WINDOW_TYPE", False),
                               0, 8, False, XA_ATOM, &type, &format, &count, &remaining, &data),
            Success);
  ASSERT_GE(count, 1u);
  const Atom first = reinterpret_cast<Atom*>(data)[0];
  XFree(data);
  EXPECT_EQ(first, XInternAtom(display, "_NET_WM_WINDOW_TYPE_DOCK", False));

  // Black to every edge, light grey text on two lines about the middle.
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{screen.width() - 1, 0}, std::pair{0, screen.height() - 1},
                             std::pair{screen.width() - 1, screen.height() - 1}, std::pair{screen.width() / 2, 40}})
    EXPECT_EQ(pixel(x, y), 0x000000u) << x << ", " << y;
  const int middle = screen.height() / 2;
  const std::set<int> rows = greyRows(middle - 60, middle + 60, screen.width());
  ASSERT_FALSE(rows.empty()) << "no notice";
  // Two lines of 16-pixel text: grey rows in two bands with a gap between them.
  int bands = 1;
  for (auto row = std::next(rows.begin()); row != rows.end(); ++row)
    if (*row != *std::prev(row) + 1) ++bands;
  EXPECT_EQ(bands, 2);
  EXPECT_LT(*rows.begin(), middle);
  EXPECT_GT(*rows.rbegin(), middle);
  EXPECT_LE(*rows.rbegin() - *rows.begin(), 48) << "two lines of 16 pixels, centred";
  EXPECT_EQ(QtCurtainWindow::noticeFont().pixelSize(), 16);
  EXPECT_EQ(QtCurtainWindow::noticeFont().weight(), QFont::Medium);
}

TEST_F(QtCurtainWindowTest, ClicksReachTheWindowBeneathAndDestroyingUncovers) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // An ordinary window beneath, white, listening for clicks.
  const Window beneath = XCreateSimpleWindow(display, DefaultRootWindow(display), 100, 100, 300, 200, 0, 0, 0xffffff);
  XSelectInput(display, beneath, ButtonPressMask | ExposureMask);
  XMapWindow(display, beneath);
  XSync(display, False);
  spin(0.2);
  EXPECT_EQ(pixel(200, 200), 0xffffffu);

  QtPanels panels;
  auto curtain = panels.makeCurtainWindow({0, 0, static_cast<double>(screen.width()), static_cast<double>(screen.height())},
                                          kNotice);
  auto* window = static_cast<QtCurtainWindow*>(curtain.get())->window();
  ASSERT_TRUE(QtLoop::spinUntil([&] { return window->isExposed(); }, seconds(5)));
  spin(0.2);
  EXPECT_EQ(pixel(200, 200), 0x000000u) << "the curtain covers the window";

  XTestFakeMotionEvent(display, DefaultScreen(display), 200, 200, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
  bool clicked = false;
  for (int i = 0; i < 100 && !clicked; ++i) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == ButtonPress && event.xbutton.window == beneath) clicked = true;
    }
    if (!clicked) spin(0.02);
  }
  EXPECT_TRUE(clicked) << "the click went to the curtain";

  curtain.reset();
  spin(0.3);
  EXPECT_EQ(pixel(200, 200), 0xffffffu) << "the window shows again";
  XDestroyWindow(display, beneath);
  XSync(display, False);
}

}  // namespace
}  // namespace tessline::platform::desktop
