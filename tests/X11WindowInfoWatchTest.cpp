// The window server's record of a shared window is kept between the window watch's questions
// and read again when an event says it may have changed: each change another client makes to
// the window, its frame or the desktop is seen once its event has come. Runs against its own
// Xvfb with a Qt application, whose loop reads the connection's events.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// Qt before X11: Xlib's macros (Bool, Status, None) break Qt's headers.
#include <QCoreApplication>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "support/XvfbSuite.h"
#include "platform/linux/QtLoop.h"
#include "platform/linux/X11ShareableContent.h"

namespace tessline::platform::desktop {
namespace {

constexpr Duration kPatience = seconds(10);

class X11WindowInfoWatchTest : public tessline::testing::XvfbSuite<"1280x720x24"> {
 protected:
  static void SetUpTestSuite() {
    XvfbSuite::SetUpTestSuite();
    if (!server_) return;
    static int argc = 1;
    static char name[] = "X11WindowInfoWatchTest";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  }

  void SetUp() override {
    XvfbSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    x_ = XOpenDisplay(server_->name().c_str());
    ASSERT_NE(x_, nullptr);
    content_ = X11ShareableContent::open(loop_, {getpid(), "tessline-host"}, server_->name());
    ASSERT_NE(content_, nullptr);
  }

  void TearDown() override {
    content_.reset();
    if (x_) XCloseDisplay(x_);
  }

  Window makeWindow(Window parent, int x, int y, int width, int height) {
    const Window window = XCreateSimpleWindow(x_, parent, x, y, width, height, 0, 0, 0);
    const long pid = 4242;
    XChangeProperty(x_, window, XInternAtom(x_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapWindow(x_, window);
    XSync(x_, False);
    return window;
  }

  // The record the window watch would get, once it shows `expected` (none: no record).
  bool becomes(Window window, const std::function<bool(const WindowServer::WindowInfo&)>& expected) {
    return QtLoop::spinUntil(
        [&] {
          const auto info = content_->windowInfo(window);
          return !info.empty() && expected(info.front());
        },
        kPatience);
  }
  bool isAt(Window window, Rect frame, bool onScreen = true) {
    return becomes(window, [&](const auto& info) { return info.bounds == frame && info.onScreen == onScreen; });
  }

  static void xrandr(const std::string& arguments) {
    const std::string command = "DISPLAY=" + server_->name() + " xrandr " + arguments + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  QtLoop loop_;
  Display* x_ = nullptr;
  std::unique_ptr<X11ShareableContent> content_;
};

TEST_F(X11WindowInfoWatchTest, EveryChangeToTheWindowOrWhatHoldsItIsSeen) {
  // A stand-in for a window manager's frame around the client window.
  const Window frame = makeWindow(DefaultRootWindow(x_), 100, 100, 420, 320);
  const Window window = makeWindow(frame, 10, 20, 400, 300);
  ASSERT_TRUE(isAt(window, {110, 120, 400, 300}));

  struct Case {
    const char* what;
    std::function<void()> change;
    Rect frame;
    bool onScreen;
  };
  const Case cases[] = {
      {"the window moved in its frame", [&] { XMoveWindow(x_, window, 5, 5); }, {105, 105, 400, 300}, true},
      {"the window was resized", [&] { XResizeWindow(x_, window, 200, 100); }, {105, 105, 200, 100}, true},
      {"the frame moved", [&] { XMoveWindow(x_, frame, 300, 200); }, {305, 205, 200, 100}, true},
      {"the frame was unmapped", [&] { XUnmapWindow(x_, frame); }, {305, 205, 200, 100}, false},
      {"the frame was mapped again", [&] { XMapWindow(x_, frame); }, {305, 205, 200, 100}, true},
      {"the window left its frame", [&] { XReparentWindow(x_, window, DefaultRootWindow(x_), 50, 60); },
       {50, 60, 200, 100}, true},
      // Frames are measured from the main monitor's corner; a monitor set or deleted with xrandr
      // sends no RandR event.
      {"a main monitor was set to the right", [&] { xrandr("--setmonitor '*tessline-main' 640/169x720/190+640+0 none"); },
       {-590, 60, 200, 100}, true},
      {"the main monitor was deleted", [&] { xrandr("--delmonitor tessline-main"); }, {50, 60, 200, 100}, true},
      {"the desktop's scale changed",
       [&] {
         const char* resources = "Xft.dpi:\t192\n";
         XChangeProperty(x_, DefaultRootWindow(x_), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                         reinterpret_cast<const unsigned char*>(resources), static_cast<int>(strlen(resources)));
       },
       {25, 30, 100, 50}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    XSync(x_, False);
    EXPECT_TRUE(isAt(window, c.frame, c.onScreen));
  }
  XDeleteProperty(x_, DefaultRootWindow(x_), XA_RESOURCE_MANAGER);

  XDestroyWindow(x_, window);
  XSync(x_, False);
  EXPECT_TRUE(QtLoop::spinUntil([&] { return content_->windowInfo(window).empty(); }, kPatience))
      << "the window was destroyed";
  XDestroyWindow(x_, frame);
  XSync(x_, False);
}

// What no event announces shows that the record is kept: GDK_SCALE is read with each record.
TEST_F(X11WindowInfoWatchTest, AWindowNothingHappensToIsReadOnce) {
  const Window window = makeWindow(DefaultRootWindow(x_), 100, 100, 400, 300);
  ASSERT_TRUE(isAt(window, {100, 100, 400, 300}));
  ::setenv("GDK_SCALE", "2", 1);
  QtLoop::spinUntil([] { return false; }, seconds(0.3));
  const auto kept = content_->windowInfo(window);
  ::unsetenv("GDK_SCALE");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept.front().bounds, (Rect{100, 100, 400, 300})) << "read again with nothing changed";
  // Another window is read for itself, and the first one afresh after it.
  const Window other = makeWindow(DefaultRootWindow(x_), 10, 10, 50, 40);
  EXPECT_TRUE(isAt(other, {10, 10, 50, 40}));
  ::setenv("GDK_SCALE", "2", 1);
  const auto afresh = content_->windowInfo(window);
  ::unsetenv("GDK_SCALE");
  ASSERT_EQ(afresh.size(), 1u);
  EXPECT_EQ(afresh.front().bounds, (Rect{50, 50, 200, 150}));
  XDestroyWindow(x_, other);
  XDestroyWindow(x_, window);
  XSync(x_, False);
}

}  // namespace
}  // namespace tessline::platform::desktop
