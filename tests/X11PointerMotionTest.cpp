// The cursor compositor asks where the pointer is only when the server said it may have moved:
// a pointer standing still wakes nothing and costs no round trip, and every kind of move is
// still seen. Runs against its own Xvfb; the test's looks go through the compositor's query seam
// and are counted, and time is the compositor's own (`poll(now)`), so nothing here waits on a clock
// except the server's events.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>

#include "support/XvfbSuite.h"
#include "platform/linux/X11CaptureSource.h"
#include "platform/linux/X11CursorCompositor.h"
#include "platform/linux/X11PointerMotion.h"

namespace {

using namespace tessline::platform;
using namespace tessline::platform::desktop;
using namespace std::chrono_literals;
using Clock = X11CaptureSource::Clock;

// The whole screen, never changing by itself: what the compositor wraps.
class StillScreen final : public X11CaptureSource {
 public:
  explicit StillScreen(PixelRect region) : region_(region) {}
  std::optional<tessline::Error> setUp() override { return std::nullopt; }
  void handle(const XEvent&) override {}
  void poll(Clock::time_point) override {}
  bool dirty() const override { return false; }
  ChangedRows changedRows() const override { return {}; }
  void markDirty() override {}
  void clean() override {}
  PixelRect region() const override { return region_; }
  Visual* visual() const override { return nullptr; }
  int depth() const override { return 24; }
  bool grab(X11ShmFrame&, ChangedRows&) override { return false; }
  const char* unreadable() const override { return ""; }

 private:
  PixelRect region_;
};

class X11PointerMotionTest : public tessline::testing::XvfbSuite<"1280x720x24"> {
 protected:
  static constexpr Duration interval = std::chrono::milliseconds(50);

  void SetUp() override {
    XvfbSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    mover_ = XOpenDisplay(server_->name().c_str());
    watcher_ = XOpenDisplay(server_->name().c_str());
    ASSERT_TRUE(mover_ && watcher_);
    int errorBase = 0;
    ASSERT_TRUE(XFixesQueryExtension(watcher_, &context_.fixesEvent, &errorBase));
    context_.display = watcher_;
    context_.root = DefaultRootWindow(watcher_);
    // Another client's window that takes pointer motion itself, so the root hears none of it.
    busy_ = XCreateSimpleWindow(mover_, DefaultRootWindow(mover_), 600, 300, 300, 300, 0, 0, 0);
    XSelectInput(mover_, busy_, PointerMotionMask);
    XMapWindow(mover_, busy_);
    moveTo(100, 100, false);
  }

  void TearDown() override {
    compositor_.reset();
    if (mover_) XCloseDisplay(mover_);
    if (watcher_) XCloseDisplay(watcher_);
  }

  void makeCompositor() {
    auto motion = X11PointerMotion::make(context_, interval);
    ASSERT_NE(dynamic_cast<X11PointerEvents*>(motion.get()), nullptr) << "Xvfb offers XInput 2";
    compositor_ = std::make_unique<X11CursorCompositor>(context_, screen_, std::move(motion), [this] {
      ++looks_;
      Window root = None, child = None;
      int x = 0, y = 0, wx = 0, wy = 0;
      unsigned mask = 0;
      XQueryPointer(watcher_, context_.root, &root, &child, &x, &y, &wx, &wy, &mask);
      return std::optional<X11CursorCompositor::Position>({x, y});
    });
    compositor_->setUp();
    XSync(watcher_, False);
  }

  void moveTo(int x, int y, bool warp) {
    if (warp) {
      XWarpPointer(mover_, None, DefaultRootWindow(mover_), 0, 0, 0, 0, x, y);
    } else {
      XTestFakeMotionEvent(mover_, DefaultScreen(mover_), x, y, CurrentTime);
    }
    XSync(mover_, False);
  }

  // What the pixel thread does when its connection wakes it: reads every event there is. The
  // number of events read.
  int readEvents() {
    XSync(watcher_, False);  // whatever the mover's requests made has arrived by the answer
    int count = 0;
    while (XPending(watcher_) > 0) {
      XEvent event;
      XNextEvent(watcher_, &event);
      if (compositor_) compositor_->handle(event);
      ++count;
    }
    return count;
  }

  // Nothing more arrives on the connection within `limit`: the pixel thread would sleep on.
  bool staysQuiet(std::chrono::milliseconds limit) {
    pollfd fd{ConnectionNumber(watcher_), POLLIN, 0};
    return XPending(watcher_) == 0 && poll(&fd, 1, static_cast<int>(limit.count())) == 0;
  }

  Display* mover_ = nullptr;
  Display* watcher_ = nullptr;
  X11CaptureContext context_;
  StillScreen screen_{{0, 0, 1280, 720}};
  Window busy_ = None;
  std::unique_ptr<X11CursorCompositor> compositor_;
  int looks_ = 0;
  Clock::time_point now_ = Clock::now();
};

TEST_F(X11PointerMotionTest, AStillPointerIsLookedAtOnceAndThenWakesNothing) {
  makeCompositor();
  compositor_->poll(now_);
  EXPECT_EQ(looks_, 1) << "where the pointer is at the start is not known";
  EXPECT_TRUE(compositor_->dirty()) << "the cursor is not drawn yet";
  compositor_->clean();

  EXPECT_EQ(readEvents(), 0);
  EXPECT_TRUE(staysQuiet(300ms)) << "the server sent something while the pointer stood still";
  EXPECT_EQ(compositor_->wakeAt(now_ + 1s), std::nullopt) << "a timer would wake the pixel thread";
  for (int round = 1; round <= 20; ++round) compositor_->poll(now_ + round * interval);
  EXPECT_EQ(looks_, 1);
  EXPECT_FALSE(compositor_->dirty());
}

TEST_F(X11PointerMotionTest, EveryKindOfMoveIsSeenAndWantsAPicture) {
  struct Case {
    const char* what;
    int x, y;
    bool warp;
  };
  // XTest stands for a device: raw motion reaches the root whatever window the pointer is over.
  // A warp makes no raw motion; over the bare root the root hears its ordinary motion.
  const Case cases[] = {
      {"a device over the bare root", 300, 200, false},
      {"a device over a window that takes motion", 700, 400, false},
      {"a device back out of it", 200, 600, false},
      {"a warp over the bare root", 400, 150, true},
  };
  makeCompositor();
  compositor_->poll(now_);
  compositor_->clean();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = looks_;
    now_ += interval;
    moveTo(c.x, c.y, c.warp);
    ASSERT_GT(readEvents(), 0) << "the move did not wake the pixel thread";
    compositor_->poll(now_);
    EXPECT_EQ(looks_, before + 1);
    EXPECT_TRUE(compositor_->dirty()) << "a moved cursor wants a picture";
    // The new place is among the changed rows.
    const ChangedRows rows = compositor_->changedRows();
    EXPECT_TRUE(rows.touches(c.y, c.y + 1)) << "row " << c.y;
    compositor_->clean();
  }
}

TEST_F(X11PointerMotionTest, AMovingPointerIsLookedAtAtMostOncePerInterval) {
  makeCompositor();
  compositor_->poll(now_);
  compositor_->clean();
  const int before = looks_;
  for (int step = 1; step <= 5; ++step) {
    moveTo(100 + 10 * step, 100, false);
    ASSERT_GT(readEvents(), 0);
    compositor_->poll(now_ + step * interval / 10);
  }
  EXPECT_EQ(looks_, before) << "looked again within one interval of the last look";
  const auto wake = compositor_->wakeAt(now_ + interval / 2);
  ASSERT_TRUE(wake) << "the moves wait for a look";
  EXPECT_EQ(*wake, now_ + interval);
  compositor_->poll(now_ + interval);
  EXPECT_EQ(looks_, before + 1);
  EXPECT_TRUE(compositor_->dirty());
  EXPECT_EQ(compositor_->wakeAt(now_ + 2 * interval), std::nullopt) << "nothing moved since that look";
}

TEST_F(X11PointerMotionTest, ACompositorThatIsGoneLeavesTheConnectionQuiet) {
  makeCompositor();
  compositor_->poll(now_);
  compositor_.reset();  // the cursor is no longer drawn in
  readEvents();
  moveTo(500, 500, false);
  moveTo(520, 520, true);
  // A change of the cursor's shape: a window with its own cursor under the pointer.
  const Cursor cross = XCreateFontCursor(mover_, 34);
  XDefineCursor(mover_, busy_, cross);
  moveTo(700, 400, false);
  EXPECT_EQ(readEvents(), 0) << "moves or cursor changes still reach the pixel thread";
  EXPECT_TRUE(staysQuiet(300ms));
  XFreeCursor(mover_, cross);
}

}  // namespace
