#pragma once

// What the tests of the X11 capture share: a suite on a private 1920 × 1080 Xvfb (XvfbSuite),
// test windows the server paints with known background colours, the pictures a stream delivers
// kept for the test's thread, and the look at a picture's pixels. No window manager runs, so a
// window sits exactly where it is made. Header-only.
//
// GoogleTest comes before Xlib here, whose macros (None, Bool, …) would break it; a test that
// includes Qt includes it before this header for the same reason.

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "XvfbSuite.h"
#include "platform/CaptureService.h"
#include "platform/Image.h"
#include "platform/fake/FakeLoop.h"
#include "platform/linux/X11Capture.h"
#include "platform/linux/X11Displays.h"

namespace tessline::testing {

inline constexpr unsigned long kRed = 0xff0000, kBlue = 0x0000ff, kGreen = 0x00ff00;
inline constexpr unsigned long kYellow = 0xffff00, kMagenta = 0xff00ff, kGrey = 0x808080;

struct Rgb {
  int r, g, b;
};

// The pixel at (x, y) of a BGRx picture.
inline Rgb at(const platform::Image& image, int x, int y) {
  const std::uint8_t* p = image.pixel(x, y);
  return {p[2], p[1], p[0]};
}

// Each channel within `tolerance` of the colour 0xRRGGBB.
inline ::testing::AssertionResult near(Rgb actual, unsigned long expected, int tolerance = 3) {
  const Rgb want{static_cast<int>(expected >> 16 & 0xff), static_cast<int>(expected >> 8 & 0xff),
                 static_cast<int>(expected & 0xff)};
  if (std::abs(actual.r - want.r) <= tolerance && std::abs(actual.g - want.g) <= tolerance &&
      std::abs(actual.b - want.b) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "got rgb(" << actual.r << "," << actual.g << "," << actual.b
                                       << "), want " << std::hex << expected;
}

// Samples arrive on the pixel thread; the test reads them here.
// Keeps copies of the samples: a stream lends its pictures only while the handler runs. The
// samples live as long as the handler that `sink` gives, so a stream that the fixture stops only
// after the test's own box is gone never writes into freed memory.
class SampleBox {
 public:
  std::function<void(platform::ScreenSample)> sink() {
    return [state = state_](platform::ScreenSample sample) { state->add(std::move(sample)); };
  }
  std::size_t count() {
    std::lock_guard lock(state_->mutex);
    return state_->samples.size();
  }
  std::vector<platform::ScreenSample> all() {
    std::lock_guard lock(state_->mutex);
    return state_->samples;
  }
  // Waits (up to `limit`) until more than `seen` samples arrived; the newest one.
  std::optional<platform::ScreenSample> after(std::size_t seen,
                                              std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    std::unique_lock lock(state_->mutex);
    if (!state_->changed.wait_for(lock, limit, [&] { return state_->samples.size() > seen; })) return std::nullopt;
    return state_->samples.back();
  }

 private:
  struct State {
    void add(platform::ScreenSample sample) {
      if (!sample.image.empty()) {
        platform::Image copy = platform::Image::allocate(sample.image.width, sample.image.height);
        for (int y = 0; y < copy.height; ++y)
          std::memcpy(copy.row(y), sample.image.row(y), static_cast<std::size_t>(copy.width) * 4);
        sample.image = copy;
      }
      std::lock_guard lock(mutex);
      samples.push_back(std::move(sample));
      changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<platform::ScreenSample> samples;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Each test starts with its own connection `x_`, the capture of the server, and a full-screen
// grey backdrop; the streams it starts are stopped after it.
class X11CaptureScene : public XvfbSuite<"1920x1080x24"> {
 protected:
  void SetUp() override {
    XvfbSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    x_ = XOpenDisplay(server_->name().c_str());
    ASSERT_NE(x_, nullptr);
    displays_ = platform::desktop::X11Displays::open(server_->name());
    ASSERT_NE(displays_, nullptr);
    capture_ = std::make_unique<platform::desktop::X11Capture>(loop_, *displays_, server_->name());
    // A full-screen backdrop of one colour, so the picture never depends on the root weave.
    backdrop_ = window(0, 0, 1920, 1080, kGrey);
  }

  void TearDown() override {
    streams_.clear();
    capture_.reset();
    displays_.reset();
    if (x_) XCloseDisplay(x_);
  }

  // A mapped window the server paints in `colour`; no window manager runs, so it sits exactly here.
  Window window(int x, int y, int width, int height, unsigned long colour, Window parent = None) {
    XSetWindowAttributes attributes{};
    attributes.background_pixel = colour;
    attributes.override_redirect = True;
    const Window made = XCreateWindow(x_, parent == None ? DefaultRootWindow(x_) : parent, x, y, width,
                                      height, 0, CopyFromParent, InputOutput, CopyFromParent,
                                      CWBackPixel | CWOverrideRedirect, &attributes);
    XMapRaised(x_, made);
    XSync(x_, False);
    return made;
  }

  // A window of this process, as the host's curtain or laser dot is: _NET_WM_PID is our own.
  Window ownWindow(int x, int y, int width, int height, unsigned long colour, Window parent = None) {
    const Window made = window(x, y, width, height, colour, parent);
    setProcess(made, static_cast<unsigned long>(getpid()));
    return made;
  }

  void setProcess(Window target, unsigned long pid) {
    const long value = static_cast<long>(pid);
    XChangeProperty(x_, target, XInternAtom(x_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
    XSync(x_, False);
  }

  void repaint(Window target, unsigned long colour) {
    XSetWindowBackground(x_, target, colour);
    XClearWindow(x_, target);
    XSync(x_, False);
  }

  // Waits for a picture whose pixel at (x, y) is near `colour`; the newest picture.
  std::optional<platform::ScreenSample> pictureShowing(SampleBox& box, int x, int y, unsigned long colour) {
    using namespace std::chrono_literals;
    std::optional<platform::ScreenSample> last;
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < end) {
      last = box.after(box.count() > 0 ? box.count() - 1 : 0, 200ms);
      if (last && !last->image.empty() && near(at(last->image, x, y), colour)) return last;
    }
    return last;
  }

  // `width` × `height` pictures at 20 a second at most.
  static platform::CaptureSettings settings(int width, int height, bool cursor = false) {
    platform::CaptureSettings s;
    s.width = width;
    s.height = height;
    s.minimumFrameInterval = platform::seconds(1.0 / 20);
    s.showsCursor = cursor;
    return s;
  }

  // Starts a stream of `filter`; samples go to `box`, errors that end it to `ended`.
  std::shared_ptr<platform::CaptureStream> start(const platform::ContentFilter& filter,
                                                 const platform::CaptureSettings& s, SampleBox& box,
                                                 std::vector<Error>* ended = nullptr) {
    auto stream = capture_->makeStream(filter, s, [ended](Error error) {
      if (ended) ended->push_back(error);  // the test reads it only after a stop completion
    });
    EXPECT_FALSE(stream->addScreenOutput(box.sink()));
    std::optional<std::optional<Error>> result;
    stream->start([&](std::optional<Error> error) { result = error; });
    EXPECT_TRUE(runUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(result && !*result) << (result && *result ? (*result)->description : "");
    streams_.push_back(stream);
    return stream;
  }

  platform::ContentFilter mainDisplayFilter() {
    auto filter = capture_->displayFilter(displays_->mainDisplay(), {});
    EXPECT_TRUE(filter.ok());
    return filter.ok() ? *filter : platform::ContentFilter{};
  }

  // Runs the loop's posted work until `done` holds, for at most `limit`.
  template <class Predicate>
  bool runUntil(Predicate done, std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      loop_.runUntilIdle();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  void stopStream(platform::CaptureStream& stream) {
    bool stopped = false;
    stream.stop([&](std::optional<Error>) { stopped = true; });
    EXPECT_TRUE(runUntil([&] { return stopped; }));
  }

  platform::fake::FakeLoop loop_;
  Display* x_ = nullptr;
  std::unique_ptr<platform::desktop::X11Displays> displays_;
  std::unique_ptr<platform::desktop::X11Capture> capture_;
  std::vector<std::shared_ptr<platform::CaptureStream>> streams_;
  Window backdrop_ = None;
};

// A window of another process: a child forked before any capture thread runs, which shows one
// window painted `colour` (its _NET_WM_PID its own) until the object goes.
class OtherProcessWindow {
 public:
  OtherProcessWindow(const std::string& display, int x, int y, int width, int height, unsigned long colour) {
    int ready[2], quit[2];
    if (pipe(ready) != 0 || pipe(quit) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(quit[1]);
      Display* connection = XOpenDisplay(display.c_str());
      if (!connection) _exit(1);
      XSetWindowAttributes attributes{};
      attributes.background_pixel = colour;
      attributes.override_redirect = True;
      const Window made = XCreateWindow(connection, DefaultRootWindow(connection), x, y, width, height, 0,
                                        CopyFromParent, InputOutput, CopyFromParent,
                                        CWBackPixel | CWOverrideRedirect, &attributes);
      const long pid = getpid();
      XChangeProperty(connection, made, XInternAtom(connection, "_NET_WM_PID", False), XA_CARDINAL, 32,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
      XMapRaised(connection, made);
      XSync(connection, False);
      char byte = 1;
      if (write(ready[1], &byte, 1) != 1) _exit(1);
      while (read(quit[0], &byte, 1) > 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(quit[0]);
    quit_ = quit[1];
    char byte = 0;
    shown_ = pid_ > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
  }
  ~OtherProcessWindow() {
    if (quit_ >= 0) close(quit_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  OtherProcessWindow(const OtherProcessWindow&) = delete;
  OtherProcessWindow& operator=(const OtherProcessWindow&) = delete;

  bool shown() const { return shown_; }

 private:
  pid_t pid_ = -1;
  int quit_ = -1;
  bool shown_ = false;
};

// A monitor defined by hand with `xrandr --setmonitor` (no output), deleted when the object goes
// unless the test deleted it: later tests see the one screen again.
class HandMadeMonitor {
 public:
  HandMadeMonitor(Display* x, std::string server)
      : server_(std::move(server)), name_("tessline-test-" + std::to_string(getpid())),
        atom_(XInternAtom(x, name_.c_str(), False)) {}
  ~HandMadeMonitor() {
    if (set_) remove();
  }
  HandMadeMonitor(const HandMadeMonitor&) = delete;
  HandMadeMonitor& operator=(const HandMadeMonitor&) = delete;

  DisplayID id() const { return static_cast<DisplayID>(atom_); }
  // Sets it (Xvfb refuses to set a name that is set already).
  bool place(int x, int y, int width, int height) {
    const std::string geometry = std::to_string(width) + "/" + std::to_string(width / 4) + "x" +
                                 std::to_string(height) + "/" + std::to_string(height / 4) + "+" +
                                 std::to_string(x) + "+" + std::to_string(y);
    set_ = xrandr("--setmonitor " + name_ + " " + geometry + " none");
    return set_;
  }
  bool remove() {
    set_ = !xrandr("--delmonitor " + name_);
    return !set_;
  }

 private:
  bool xrandr(const std::string& arguments) const {
    return std::system(("xrandr --display " + server_ + " " + arguments + " >/dev/null 2>&1").c_str()) == 0;
  }

  std::string server_, name_;
  Atom atom_;
  bool set_ = false;
};

}  // namespace tessline::testing
