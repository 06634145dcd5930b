// What leaving the host's own windows out of a display picture costs on the pixel thread: the
// picture composed on the server from the other top-level windows (X11ComposedDisplaySource:
// XComposite window storage, XRender into one offscreen picture, read with MIT-SHM) against the
// plain root grab, for 1920×1080 and 3840×2160 screens on a private Xvfb. The desktop is another
// client's: a full-screen desktop window and a dozen overlapping application windows, each with
// a detailed picture of its own. The host's window is a full-screen black window of this process
// over all of them, as the privacy curtain is, made and shown after the capture started (as a
// session raises the curtain while the stream runs). Events are handed to the source before each
// picture, as the capture's pixel thread does.
//
// Each composed picture is compared with the root grab taken before the curtain was shown: the
// two must be the same pixels, or the curtain (or something else) reached the picture.
//
// Then, with the curtain still up, a typing-sized change: one line 16 rows high drawn anew in the
// topmost application window before each picture, the picture taking the rows the source names,
// as the capture's pixel thread does. Its figures are CPU time by schedstat, per picture: of this
// thread (the pixel thread's share: the events, the grab and the row-caching encode, which is
// also given on its own) and of the X server (which composes), beside the wall time.
// The last such picture must be the same pixels as a whole compose of the same screen. Last, the
// curtain down and a 32 × 32 window of ours up instead, as the laser dot: the dot moved before each
// round, nothing else changing, and a picture taken only when the source wants one.
//
// Needs the Xvfb program; prints figures and exits. Usage: ExclusionBench [seconds per row]

#include <chrono>
#include <cstdint>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include "../tests/XvfbServer.h"
#include "platform/linux/X11ComposedDisplaySource.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11Displays.h"
#include "platform/linux/StripJpegEncoder.h"
#include "platform/linux/X11ShmFrame.h"

namespace {

using namespace tessline::platform;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point begin) {
  return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

// A pixmap with something like an application's contents: a gradient tinted by `seed`, panels
// and rows of text-sized detail, so the server composes real pictures rather than flat colours.
Pixmap detailedPixmap(Display* x, int width, int height, unsigned seed) {
  const int screen = DefaultScreen(x);
  XImage* image = XCreateImage(x, DefaultVisual(x, screen), DefaultDepth(x, screen), ZPixmap, 0,
                               static_cast<char*>(std::malloc(static_cast<std::size_t>(width) * height * 4)), width,
                               height, 32, 0);
  for (int y = 0; y < height; ++y) {
    for (int px = 0; px < width; ++px) {
      const bool panel = ((px + seed * 37) / 280 + y / 190) % 3 == 0;
      const bool text = (y % 18) < 11 && ((px * 7 + y * 3 + seed) % 11) < 4 && (px / 500) % 2 == 0;
      unsigned long value;
      if (text) {
        value = 0x202020;
      } else if (panel) {
        value = 0xe8e8e8 - (seed % 8) * 0x080808;
      } else {
        value = (static_cast<unsigned long>((px * 255 / width + seed * 40) % 256) << 16) |
                (static_cast<unsigned long>(y * 255 / height) << 8) | (0x40 + seed * 13 % 0xa0);
      }
      XPutPixel(image, px, y, value);
    }
  }
  const Pixmap pixmap = XCreatePixmap(x, DefaultRootWindow(x), width, height, DefaultDepth(x, screen));
  XPutImage(x, pixmap, DefaultGC(x, screen), image, 0, 0, 0, 0, width, height);
  XDestroyImage(image);
  return pixmap;
}

Window pictureWindow(Display* x, int left, int top, int width, int height, unsigned seed) {
  const Pixmap picture = detailedPixmap(x, width, height, seed);
  XSetWindowAttributes attributes{};
  attributes.background_pixmap = picture;
  attributes.override_redirect = True;
  const Window window = XCreateWindow(x, DefaultRootWindow(x), left, top, width, height, 0, CopyFromParent,
                                      InputOutput, CopyFromParent, CWBackPixmap | CWOverrideRedirect, &attributes);
  XFreePixmap(x, picture);  // the window keeps it
  XMapRaised(x, window);
  return window;
}

// The other client's desktop: a desktop window and `count` application windows over it.
std::vector<Window> otherDesktop(Display* x, int width, int height, int count) {
  std::vector<Window> windows{pictureWindow(x, 0, 0, width, height, 0)};
  const int w = width / 2, h = height / 2;
  for (int i = 0; i < count; ++i) {
    const int left = (i * width / (count + 2)) % (width - w), top = (i * height / 11) % (height - h);
    windows.push_back(pictureWindow(x, left, top, w, h, static_cast<unsigned>(i + 1)));
  }
  XSync(x, False);
  return windows;
}

// A full-screen black window of this process, as the curtain is: _NET_WM_PID is set when it is
// made, before it is shown.
Window curtainWindow(Display* x, int width, int height) {
  XSetWindowAttributes attributes{};
  attributes.background_pixel = BlackPixel(x, DefaultScreen(x));
  attributes.override_redirect = True;
  const Window curtain = XCreateWindow(x, DefaultRootWindow(x), 0, 0, width, height, 0, CopyFromParent, InputOutput,
                                       CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
  const long pid = getpid();
  XChangeProperty(x, curtain, XInternAtom(x, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XSync(x, False);
  return curtain;
}

// The events the pixel thread would have read before its next picture; `sync` first waits for
// every event the server has sent so far.
void handEvents(Display* connection, desktop::X11CaptureSource& source, bool sync = false) {
  if (sync) XSync(connection, False);
  while (XPending(connection) > 0) {
    XEvent event;
    XNextEvent(connection, &event);
    source.handle(event);
  }
  source.poll(Clock::now());
}

// This thread's CPU time, ms.
double threadMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// The nanoseconds a task has run (the first field of its schedstat); 0 when unreadable.
double runNanoseconds(const std::string& schedstat) {
  std::ifstream in(schedstat);
  double nanoseconds = 0;
  in >> nanoseconds;
  return nanoseconds;
}

// The Xvfb this program started (its only child process); 0 when not found.
pid_t serverProcess() {
  std::ifstream children("/proc/self/task/" + std::to_string(getpid()) + "/children");
  pid_t child = 0;
  children >> child;
  return child;
}

// ms per picture taken by `grab`, over `seconds` (at least 20 pictures).
template <class Grab>
double timePictures(Grab grab, double seconds) {
  int pictures = 0;
  const auto begin = Clock::now();
  while (msSince(begin) < seconds * 1000 || pictures < 20) {
    grab();
    ++pictures;
  }
  return msSince(begin) / pictures;
}

std::vector<std::uint8_t> copyOf(const desktop::X11ShmFrame& frame) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(frame.width()) * frame.height() * 4);
  for (int y = 0; y < frame.height(); ++y)
    std::memcpy(pixels.data() + static_cast<std::size_t>(y) * frame.width() * 4, frame.data() + y * frame.stride(),
                static_cast<std::size_t>(frame.width()) * 4);
  return pixels;
}

// Pixels whose colour differs between two pictures (the fourth byte is padding).
std::size_t differingPixels(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  std::size_t count = 0;
  for (std::size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4)
    if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2]) ++count;
  return count;
}

bool measure(const std::string& name, int width, int height, double seconds) {
  Display* other = XOpenDisplay(name.c_str());
  Display* ours = XOpenDisplay(name.c_str());
  if (!other || !ours) return false;
  const std::vector<Window> windows = otherDesktop(other, width, height, 12);

  desktop::X11Connection connection = desktop::X11Connection::open(name);
  desktop::X11CaptureContext context;
  context.display = connection;
  context.root = DefaultRootWindow(connection.get());
  int errorBase = 0;
  XDamageQueryExtension(connection, &context.damageEvent, &errorBase);
  XFixesQueryExtension(connection, &context.fixesEvent, &errorBase);
  context.end = [](std::string description) { std::printf("  the stream ended: %s\n", description.c_str()); };
  const auto displays = desktop::X11Displays::open(name);
  desktop::X11ComposedDisplaySource source(context, displays->mainDisplay(), static_cast<unsigned long>(getpid()));
  if (auto error = source.setUp()) {
    std::printf("  composed source: %s\n", error->description.c_str());
    return false;
  }
  desktop::X11ShmFrame frame(connection, source.visual(), source.depth());
  if (!frame.resize(width, height)) return false;

  handEvents(connection, source, true);
  const double bare = timePictures([&] { frame.read(context.root, 0, 0); }, seconds);
  const double plain = timePictures(
      [&] {
        handEvents(connection, source);
        ChangedRows everything = ChangedRows::every();  // the whole picture, every time
        source.grab(frame, everything);
      },
      seconds);
  const std::vector<std::uint8_t> desktopPicture = copyOf(frame);

  const Window curtain = curtainWindow(ours, width, height);
  XMapRaised(ours, curtain);
  XSync(ours, False);
  handEvents(connection, source, true);
  frame.read(context.root, 0, 0);
  const std::size_t curtainOnScreen = differingPixels(copyOf(frame), desktopPicture);
  const double composed = timePictures(
      [&] {
        handEvents(connection, source);
        ChangedRows everything = ChangedRows::every();  // the whole picture, every time
        source.grab(frame, everything);
      },
      seconds);
  const std::size_t differing = differingPixels(copyOf(frame), desktopPicture);

  // One line changed per picture, under the curtain, in the topmost application window; each
  // picture encoded with the host's row-caching encoder on this thread, as the capture does.
  Image picture;
  picture.width = width;
  picture.height = height;
  picture.stride = frame.stride();
  picture.pixels = std::shared_ptr<std::uint8_t[]>(frame.data(), [](std::uint8_t*) {});
  desktop::StripJpegEncoder strips(0);
  constexpr double quality = 0.78;
  strips.encode(picture, quality, ChangedRows::every());
  double encodeMs = 0;
  const auto encode = [&](const ChangedRows& rows) {
    const double begin = threadMs();
    strips.encode(picture, quality, rows);
    encodeMs += threadMs() - begin;
  };
  GC gc = XCreateGC(other, windows.back(), 0, nullptr);
  const std::string serverStat = "/proc/" + std::to_string(serverProcess()) + "/schedstat";
  int lines = 0;
  std::size_t rowsRead = 0;
  const auto lineBegin = Clock::now();
  const double threadBefore = runNanoseconds("/proc/thread-self/schedstat");
  const double serverBefore = runNanoseconds(serverStat);
  while (msSince(lineBegin) < seconds * 1000 || lines < 20) {
    XSetForeground(other, gc, lines % 2 ? 0x202020 : 0xf0f0f0);
    XFillRectangle(other, windows.back(), gc, 40, 200 + 16 * (lines % 8), width / 3, 16);
    XSync(other, False);
    handEvents(connection, source, true);
    ChangedRows rows = source.changedRows();
    source.clean();
    source.grab(frame, rows);
    rowsRead += static_cast<std::size_t>(rows.count(height));
    encode(rows);
    ++lines;
  }
  const double lineWall = msSince(lineBegin) / lines;
  const double lineThread = (runNanoseconds("/proc/thread-self/schedstat") - threadBefore) / 1e6 / lines;
  const double lineServer = (runNanoseconds(serverStat) - serverBefore) / 1e6 / lines;
  const double lineEncode = encodeMs / lines;
  XFreeGC(other, gc);
  const std::vector<std::uint8_t> banded = copyOf(frame);
  ChangedRows everything = ChangedRows::every();
  source.grab(frame, everything);
  const std::size_t bandDiffering = differingPixels(banded, copyOf(frame));

  // The laser dot alone moving over the desktop, nothing else changing: the pictures the source
  // wants for it, and what they cost.
  XUnmapWindow(ours, curtain);
  const Window dot = curtainWindow(ours, 32, 32);
  XMapRaised(ours, dot);
  XSync(ours, False);
  std::size_t dotRows = 0;
  const auto takeWanted = [&] {
    handEvents(connection, source, true);
    if (!source.dirty()) return false;
    ChangedRows rows = source.changedRows();
    source.clean();
    source.grab(frame, rows);
    dotRows += static_cast<std::size_t>(rows.count(height));
    encode(rows);
    return true;
  };
  takeWanted();
  dotRows = 0;
  encodeMs = 0;
  int moves = 0, dotPictures = 0;
  const auto dotBegin = Clock::now();
  const double dotThreadBefore = runNanoseconds("/proc/thread-self/schedstat");
  const double dotServerBefore = runNanoseconds(serverStat);
  while (msSince(dotBegin) < seconds * 1000 || moves < 20) {
    XMoveWindow(ours, dot, 100 + (moves * 37) % (width - 200), 100 + (moves * 23) % (height - 200));
    XSync(ours, False);
    if (takeWanted()) ++dotPictures;
    ++moves;
  }
  const double dotWall = msSince(dotBegin) / moves;
  const double dotThread = (runNanoseconds("/proc/thread-self/schedstat") - dotThreadBefore) / 1e6 / moves;
  const double dotServer = (runNanoseconds(serverStat) - dotServerBefore) / 1e6 / moves;
  const double dotEncode = encodeMs / moves;
  XDestroyWindow(ours, dot);

  std::printf("  %d×%d, 12 windows: root read (XShmGetImage) %6.2f  source, no window of ours %6.2f  "
              "source, the curtain over all (composed) %6.2f ms/picture\n",
              width, height, bare, plain, composed);
  std::printf("    the curtain covers %zu of %d pixels on the screen; the composed picture differs from the "
              "desktop beneath in %zu\n",
              curtainOnScreen, width * height, differing);
  std::printf("    one line (16 rows) changed per picture, curtain up: %6.2f ms/picture; CPU by schedstat: this "
              "thread %6.3f ms (of it the encode %6.3f ms), the X server %6.2f ms per picture; %.0f rows of %d named "
              "per picture; the last picture differs from a whole compose in %zu pixels\n",
              lineWall, lineThread, lineEncode, lineServer, static_cast<double>(rowsRead) / lines, height,
              bandDiffering);
  std::printf("    the laser dot (32×32) moved %d times, nothing else changing: %d pictures wanted, %.0f rows named "
              "per picture; per move %6.2f ms, CPU by schedstat: this thread %6.3f ms (of it the encode %6.3f ms), "
              "the X server %6.2f ms\n",
              moves, dotPictures, dotPictures ? static_cast<double>(dotRows) / dotPictures : 0.0, dotWall, dotThread,
              dotEncode, dotServer);
  XDestroyWindow(ours, curtain);
  for (Window window : windows) XDestroyWindow(other, window);
  XCloseDisplay(ours);
  XCloseDisplay(other);
  return differing == 0 && curtainOnScreen > 0 && bandDiffering == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  bool allLeftOut = true;
  for (const auto& [width, height] : {std::pair{1920, 1080}, std::pair{3840, 2160}}) {
    tessline::testing::XvfbServer server(std::to_string(width) + "x" + std::to_string(height) + "x24");
    if (server.name().empty()) {
      std::fprintf(stderr, "Xvfb did not start\n");
      return 1;
    }
    allLeftOut = measure(server.name(), width, height, seconds) && allLeftOut;
  }
  if (!allLeftOut) std::printf("THE CURTAIN WAS NOT LEFT OUT of every picture\n");
  return allLeftOut ? 0 : 1;
}
