// The window listing against a real X server (Xvfb, no window manager).
// gtest first: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>

#include "platform/linux/X11ShareableContent.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/fake/FakeLoop.h"

namespace tessline::platform::desktop {
namespace {

// Exercises X11ShareableContent with windows the fixture makes over its own connection, display_,
// which is not handed to the code under test. A test calls makeWindow, which returns once the
// server has handled everything, and then looks through query or windowInfo. query turns the
// callback answer into a return value by running the fake loop. Tests are skipped where DISPLAY is
// not set.
class X11ShareableContentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    content_ = X11ShareableContent::open(loop_, {getpid(), "tessline-host"});
    ASSERT_NE(content_, nullptr);
  }
  void TearDown() override {
    // TearDown runs after a skipped SetUp too, when display_ is still null. Closing the connection
    // also destroys the windows made on it, so tests need not.
    if (display_) XCloseDisplay(display_);
  }

  // A top-level window that says who owns it, as toolkits do.
  Window makeWindow(int x, int y, int width, int height, const char* title, const char* windowClass, long pid) {
    const Window window = XCreateSimpleWindow(display_, DefaultRootWindow(display_), x, y, width, height, 0, 0, 0);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;  // no window manager here: keep the position we asked for
    XChangeWindowAttributes(display_, window, CWOverrideRedirect, &attributes);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    // With format 8 the length counts bytes, without the terminator: "Notes — draft" has 13
    // characters but goes out as 15 bytes.
    XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title), static_cast<int>(strlen(title)));
    XClassHint hint{const_cast<char*>("app"), const_cast<char*>(windowClass)};
    XSetClassHint(display_, window, &hint);
    // Xlib reads format 32 data as an array of long, even where long has 64 bits, which is why pid
    // is a long and not an int.
    XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapRaised(display_, window);
    // Waits until the server has handled the requests, so a query on another connection finds the
    // window complete.
    XSync(display_, False);
    return window;
  }

  ShareableContentList query(ShareableContent::Options options = {}) {
    std::optional<Result<ShareableContentList>> answer;
    // The callback writes to a local by reference, which holds because the loop runs before this
    // function returns.
    content_->query(options, [&](Result<ShareableContentList> result) { answer = std::move(result); });
    EXPECT_FALSE(answer) << "answered inside the call";
    loop_.runUntilIdle();
    EXPECT_TRUE(answer && answer->ok());
    return answer && answer->ok() ? answer->value() : ShareableContentList{};
  }

  fake::FakeLoop loop_;
  Display* display_ = nullptr;
  std::unique_ptr<X11ShareableContent> content_;
};

// The result points into content.windows, so it is valid only while that list lives.
const ShareableWindow* find(const ShareableContentList& content, Window window) {
  auto it = std::find_if(content.windows.begin(), content.windows.end(),
                         [&](const auto& listed) { return listed.windowID == window; });
  return it == content.windows.end() ? nullptr : &*it;
}

TEST_F(X11ShareableContentTest, ListsWindowsFrontToBackWithOwnerTitleAndFrame) {
  const Window back = makeWindow(100, 120, 300, 200, "Notes — draft", "Mousepad", 4242);
  const Window front = makeWindow(150, 160, 200, 100, "Terminal", "XTerm", 4343);

  const auto content = query();
  const ShareableWindow* listed = find(content, back);
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(listed->title, "Notes — draft");
  EXPECT_EQ(listed->frame, (Rect{100, 120, 300, 200}));
  EXPECT_TRUE(listed->onScreen);
  EXPECT_EQ(listed->layer, 0);
  ASSERT_TRUE(listed->owningApplication);
  EXPECT_EQ(listed->owningApplication->processID, 4242);
  EXPECT_EQ(listed->owningApplication->applicationName, "Mousepad");
  EXPECT_EQ(listed->owningApplication->bundleIdentifier, "Mousepad");
  // Subtracting data() gives each window's index. The window raised last must have the lower one.
  EXPECT_LT(find(content, front) - content.windows.data(), listed - content.windows.data());

  const auto own = std::find_if(content.applications.begin(), content.applications.end(),
                                [](const auto& app) { return app.processID == getpid(); });
  ASSERT_NE(own, content.applications.end());
  EXPECT_EQ(own->bundleIdentifier, "tessline-host");
}

TEST_F(X11ShareableContentTest, UnmappedWindowsLeaveTheOnScreenListingAndTheWindowServerSaysSo) {
  const Window window = makeWindow(10, 10, 50, 40, "Hidden soon", "Hider", 77);
  XUnmapWindow(display_, window);
  XSync(display_, False);

  EXPECT_EQ(find(query(), window), nullptr);
  const auto info = content_->windowInfo(window);
  ASSERT_EQ(info.size(), 1u);
  // windowInfo still finds an unmapped window, but one that has been destroyed gives an empty
  // list.
  EXPECT_FALSE(info[0].onScreen);
  EXPECT_EQ(info[0].ownerProcessID, 77);

  XDestroyWindow(display_, window);
  XSync(display_, False);
  EXPECT_TRUE(content_->windowInfo(window).empty());
}

}  // namespace
}  // namespace tessline::platform::desktop
