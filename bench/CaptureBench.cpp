// What one picture costs on the pixel thread: grab (XShmGetImage), scale (LibyuvScaler, the host's) and
// encode (TurboJpegEncoder at the quality DisplayCapture picks), for 1920×1080 and 3840×2160
// screens on a private Xvfb, and the whole X11CaptureStream path (damage → grab → scale →
// sample → JPEG) with a screen that changes all the time. (DisplayCapture's size cap and retry
// are left out: these pictures never come near 6 MiB.)
//
// Needs the Xvfb program; prints figures and exits. Usage: CaptureBench [seconds per row] [blocks | pool | window]

#include <chrono>
#include <functional>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <mutex>
#include <vector>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "../tests/XvfbServer.h"
#include "capture/DisplayCapture.h"
#include "platform/linux/LibyuvScaler.h"
#include "platform/linux/StripJpegEncoder.h"
#include "platform/linux/TurboJpegEncoder.h"
#include "platform/linux/X11Capture.h"
#include "platform/linux/X11Displays.h"

namespace {

using namespace tessline;
using namespace tessline::platform;
using Clock = std::chrono::steady_clock;

// The bench's own main queue: posted work runs when the bench thread calls `run`.
class QueueLoop final : public MainLoop {
 public:
  // Takes the lock because work may be posted from a thread other than the one that calls `run`;
  // the task only waits here until then.
  void post(Task task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  // Timers are accepted but dropped: the task never runs and the caller gets an empty handle, so
  // nothing measured here may depend on a delayed or repeated task.
  TaskHandle after(Duration, Task) override { return {}; }
  TaskHandle every(Duration, Task) override { return {}; }
  TimePoint now() const override { return Clock::now(); }
  WallTime wallNow() const override { return std::chrono::system_clock::now(); }
  void run() {
    std::vector<Task> tasks;
    {
      // The list is swapped out under the lock and run after it is released. A task can therefore
      // post again without deadlocking on the non-recursive mutex; what it posts waits for the
      // next `run`.
      std::lock_guard lock(mutex_);
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
  }

 private:
  std::mutex mutex_;
  std::vector<Task> tasks_;
};

// The longer side decides, so a portrait picture gets the same quality as a landscape one.
// 1920×1080 still falls under the lower band, 2560×1440 does not.
double qualityFor(int width, int height) {
  return std::max(width, height) <= 1920 ? capture::DisplayCapture::qualityUpTo1920
                                         : capture::DisplayCapture::qualityAbove1920;
}

double msSince(Clock::time_point begin) {
  return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

// Paints `drawable` (the root window unless told) with something like a desktop (gradients,
// panels, fine detail), so the JPEG costs what a real screen costs rather than what a flat
// colour does.
void paintDesktop(Display* x, int width, int height, Drawable drawable = None) {
  const int screen = DefaultScreen(x);
  XImage* image = XCreateImage(x, DefaultVisual(x, screen), DefaultDepth(x, screen), ZPixmap, 0,
                               static_cast<char*>(std::malloc(static_cast<std::size_t>(width) * height * 4)),
                               width, height, 32, 0);
  for (int y = 0; y < height; ++y) {
    for (int px = 0; px < width; ++px) {
      const bool panel = (px / 300 + y / 200) % 3 == 0;
      const bool text = (y % 18) < 11 && ((px * 7 + y * 3) % 11) < 4 && (px / 600) % 2 == 0;
      unsigned long value;
      if (text) {
        value = 0x202020;
      } else if (panel) {
        value = 0xe8e8e8;
      } else {
        value = (static_cast<unsigned long>(px * 255 / width) << 16) | (static_cast<unsigned long>(y * 255 / height) << 8) | 0x80;
      }
      XPutPixel(image, px, y, value);
    }
  }
  XPutImage(x, drawable == None ? DefaultRootWindow(x) : drawable, DefaultGC(x, screen), image, 0, 0, 0, 0, width,
            height);
  XSync(x, False);
  XDestroyImage(image);
}

struct OutputCase {
  int width, height;
};

void componentRows(Display* x, int width, int height, const std::vector<OutputCase>& outputs, double seconds) {
  const int screen = DefaultScreen(x);
  XShmSegmentInfo shm{};
  XImage* image = XShmCreateImage(x, DefaultVisual(x, screen), DefaultDepth(x, screen), ZPixmap, nullptr, &shm,
                                  width, height);
  shm.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * height, IPC_CREAT | 0600);
  shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
  XShmAttach(x, &shm);
  XSync(x, False);
  shmctl(shm.shmid, IPC_RMID, nullptr);

  desktop::LibyuvScaler scaler;
  desktop::TurboJpegEncoder encoder;
  desktop::StripJpegEncoder strips(0);  // every row, on this thread alone
  for (const auto& out : outputs) {
    const double quality = qualityFor(out.width, out.height);
    const Image target = Image::allocate(out.width, out.height);
    double grabMs = 0, scaleMs = 0, encodeMs = 0, stripMs = 0;
    std::size_t bytes = 0;
    int frames = 0;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < end) {
      auto t = Clock::now();
      XShmGetImage(x, DefaultRootWindow(x), image, 0, 0, AllPlanes);
      grabMs += msSince(t);
      t = Clock::now();
      scaler.scale(reinterpret_cast<std::uint8_t*>(image->data), width, height,
                   static_cast<std::size_t>(image->bytes_per_line), target);
      scaleMs += msSince(t);
      t = Clock::now();
      const auto jpeg = encoder.encode(target, quality);
      encodeMs += msSince(t);
      t = Clock::now();
      const auto rows = strips.encode(target, quality);
      stripMs += msSince(t);
      bytes += jpeg ? jpeg->size() : 0;
      ++frames;
    }
    const double total = (grabMs + scaleMs + encodeMs) / frames;
    std::printf("  %4d×%-4d q%.2f  grab %5.2f  scale %5.2f  encode %6.2f  = %6.2f ms/frame  %5.1f frames/s  %4zu KiB"
                "  | every row of StripJpegEncoder, one thread: %6.2f ms (%.2f × TurboJPEG)\n",
                out.width, out.height, quality, grabMs / frames, scaleMs / frames, encodeMs / frames, total,
                1000.0 / total, bytes / frames / 1024, stripMs / frames, stripMs / encodeMs);
  }
  XShmDetach(x, &shm);
  XSync(x, False);
  shmdt(shm.shmaddr);
  image->data = nullptr;
  XDestroyImage(image);
}

// The stream as the host runs it: a small patch changes all the time, so damage never stops;
// each sample is encoded on the pixel thread as DisplayCapture does.
void streamRow(const std::string& name, Display* x, int width, int height, OutputCase out, double seconds) {
  QueueLoop loop;
  auto displays = desktop::X11Displays::open(name);
  desktop::X11Capture service(loop, *displays, name);
  auto filter = service.displayFilter(displays->mainDisplay(), {});
  if (!filter) return;
  CaptureSettings settings;
  settings.width = out.width;
  settings.height = out.height;
  settings.minimumFrameInterval = Duration::zero();  // as fast as the pixel thread goes
  auto stream = service.makeStream(*filter, settings, [](Error) {});
  desktop::TurboJpegEncoder encoder;
  std::mutex mutex;
  int frames = 0;
  double encodeMs = 0;
  (void)stream->addScreenOutput([&](ScreenSample sample) {
    const auto t = Clock::now();
    const auto jpeg = encoder.encode(sample.image, qualityFor(sample.image.width, sample.image.height));
    // Encoding is done before the lock is taken; the mutex covers just the totals, which the bench
    // thread reads at the end.
    std::lock_guard lock(mutex);
    encodeMs += msSince(t);
    frames += jpeg ? 1 : 0;
  });
  bool started = false;
  stream->start([&](std::optional<Error> error) { started = !error; });
  // Posted work runs only when this thread drains the queue, so it has to keep calling `run` while
  // it waits for the start to be reported.
  while (!started) {
    loop.run();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const int screen = DefaultScreen(x);
  const auto begin = Clock::now();
  int change = 0;
  while (msSince(begin) < seconds * 1000) {
    // Alternating red and blue makes each fill really change the pixels.
    XSetForeground(x, DefaultGC(x, screen), (change++ % 2) ? 0xff0000 : 0x0000ff);
    XFillRectangle(x, DefaultRootWindow(x), DefaultGC(x, screen), width / 2, height / 2, 64, 64);
    // Pushes the fill to the server at once instead of leaving it in Xlib's buffer; the 2 ms pause
    // then keeps the changes below about 500 a second.
    XSync(x, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Taken before the stop, so the time spent shutting down does not lower the frame rate.
  const double elapsed = msSince(begin) / 1000;
  bool stopped = false;
  stream->stop([&](std::optional<Error>) { stopped = true; });
  // The sample callback refers to locals of this function, so it must not return before the stop
  // has been reported.
  while (!stopped) {
    loop.run();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::lock_guard lock(mutex);
  std::printf("  stream %4d×%-4d  %5.1f frames/s  (encode %.2f ms of each)\n", out.width, out.height,
              frames / elapsed, frames ? encodeMs / frames : 0.0);
}

// StripJpegEncoder at the screen's own size, on this thread alone, for each block width: a
// whole picture (its time and size), then a quarter of the screen (the top left) and one line of
// text (800 × 20 at 100, 500) changed, re-encoded over and over, each as a share of the whole.
void blockRows(Display* x, int width, int height, double seconds) {
  const Image picture = Image::allocate(width, height);
  XImage* grabbed = XGetImage(x, DefaultRootWindow(x), 0, 0, width, height, AllPlanes, ZPixmap);
  if (!grabbed) return;
  for (int y = 0; y < height; ++y) {
    std::memcpy(picture.row(y), grabbed->data + static_cast<std::size_t>(y) * grabbed->bytes_per_line,
                static_cast<std::size_t>(width) * 4);
  }
  XDestroyImage(grabbed);
  const double quality = qualityFor(width, height);
  struct Change {
    const char* what;
    int top, bottom, left, right;
  };
  const Change changes[] = {{"quarter", 0, height / 2, 0, width / 2},
                            {"one line", 500 * height / 1080, 500 * height / 1080 + 20, 100, 900}};
  const auto timed = [&](desktop::StripJpegEncoder& encoder, const ChangedRows& changed, std::size_t& bytes) {
    double ms = 0;
    int runs = 0;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < end || runs < 3) {
      const auto t = Clock::now();
      // As the host takes it: in pieces, not copied into one buffer.
      const auto jpeg = encoder.encodePieces(picture, quality, changed);
      ms += msSince(t);
      bytes = jpeg ? jpeg->size() : 0;
      ++runs;
    }
    return ms / runs;
  };
  for (const int blockWidth : {0, 512, 256, 128, 64}) {
    desktop::StripJpegEncoder encoder(0, blockWidth);
    std::size_t bytes = 0;
    const double whole = timed(encoder, ChangedRows::every(), bytes);
    std::printf("  blocks of %3d (interval %3d MCUs): whole %6.2f ms %5zu KiB", blockWidth,
                desktop::StripJpegEncoder::restartIntervalFor(width, blockWidth), whole, bytes / 1024);
    for (const Change& change : changes) {
      ChangedRows changed;
      changed.add(change.top, change.bottom, change.left, change.right);
      std::size_t changedBytes = 0;
      (void)encoder.encode(picture, quality, ChangedRows::every());
      const double ms = timed(encoder, changed, changedBytes);
      std::printf("  | %s %6.3f ms (%.3f × whole, %d blocks)", change.what, ms, ms / whole,
                  encoder.lastEncodedBlocks());
    }
    std::printf("\n");
  }
}

double threadCpuMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The CPU time in milliseconds that this bench's own Xvfb (its child of that name) has run, all
// its threads, by schedstat; none when it cannot be found.
std::optional<double> serverCpuMilliseconds() {
  namespace fs = std::filesystem;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/self/task", error)) {
    std::ifstream children(task.path() / "children");
    for (std::string pid; children >> pid;) {
      std::ifstream comm("/proc/" + pid + "/comm");
      std::string name;
      if (!std::getline(comm, name) || name != "Xvfb") continue;
      double total = 0;
      for (const auto& thread : fs::directory_iterator("/proc/" + pid + "/task", error)) {
        std::ifstream schedstat(thread.path() / "schedstat");
        double nanoseconds = 0;
        if (schedstat >> nanoseconds) total += nanoseconds / 1e6;
      }
      return total;
    }
  }
  return std::nullopt;
}

// One window shared on its own, the screen's width and nearly its height, in which one line of
// text (800 × 20) changes about once a picture, as typing does; pictures at the host's 20 a
// second, unscaled, each encoded on the pixel thread with the host's row-caching encoder as
// DisplayCapture does. The pixel thread's CPU a picture is the change of its CPU-time clock (the
// scheduler's nanoseconds, as schedstat counts them) from picture to picture, so it holds the
// wait, the grab, the hand-over and the encode; the encode's share and the rows each picture
// named are given beside it, and the X server's CPU a picture (the grab's copy is its work; the
// line's drawing is in it too). `moving`: instead of the line, the window moves by 8 pixels
// and back, its pixels unchanged, as in a drag.
void windowRow(const std::string& name, Display* x, int width, int height, double seconds, bool moving) {
  const int top = 40, windowHeight = height - top;
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = 0x808080;
  const Window window = XCreateWindow(x, DefaultRootWindow(x), 0, top, width, windowHeight, 0, CopyFromParent,
                                      InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
  XMapRaised(x, window);
  XSync(x, False);
  paintDesktop(x, width, windowHeight, window);

  QueueLoop loop;
  auto displays = desktop::X11Displays::open(name);
  desktop::X11Capture service(loop, *displays, name);
  auto filter = service.windowFilter(static_cast<WindowID>(window));
  if (!filter) {
    std::fprintf(stderr, "  no filter for the window: %s\n", filter.error().description.c_str());
    return;
  }
  CaptureSettings settings;
  settings.width = width;
  settings.height = windowHeight;
  settings.minimumFrameInterval = platform::seconds(1.0 / 20);
  auto stream = service.makeStream(*filter, settings, [](Error) {});
  const auto encoder = desktop::makeStripJpegEncoder();
  std::mutex mutex;
  // The first pictures (the whole window, the settling) are left out of the figures.
  constexpr int skipped = 3;
  int pictures = 0;
  double firstCpu = 0, lastCpu = 0, encodeCpu = 0;
  long long rows = 0;
  (void)stream->addScreenOutput([&](ScreenSample sample) {
    const double cpu = threadCpuMilliseconds();
    const auto jpeg = encoder->encodePieces(sample.image, qualityFor(sample.image.width, sample.image.height),
                                            sample.changed);
    const double encoded = threadCpuMilliseconds() - cpu;
    std::lock_guard lock(mutex);
    if (!jpeg) return;
    ++pictures;
    if (pictures == skipped) firstCpu = cpu;
    if (pictures > skipped) {
      lastCpu = cpu;
      encodeCpu += encoded;
      rows += sample.changed.count(sample.image.height);
    }
  });
  bool started = false;
  stream->start([&](std::optional<Error> error) { started = !error; });
  while (!started) {
    loop.run();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const int screen = DefaultScreen(x);
  const auto begin = Clock::now();
  int change = 0;
  std::optional<double> serverBegin, serverEnd;
  int serverFrom = 0, serverTo = 0;
  while (msSince(begin) < seconds * 1000) {
    if (moving) {
      XMoveWindow(x, window, (change++ % 2) ? 8 : 0, top);
    } else {
      XSetForeground(x, DefaultGC(x, screen), (change++ % 2) ? 0x202020 : 0xe8e8e8);
      XFillRectangle(x, window, DefaultGC(x, screen), 100, 500, 800, 20);
    }
    XSync(x, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard lock(mutex);
    if (!serverBegin && pictures >= skipped) {
      serverBegin = serverCpuMilliseconds();
      serverFrom = pictures;
    }
  }
  {
    std::lock_guard lock(mutex);
    serverEnd = serverCpuMilliseconds();
    serverTo = pictures;
  }
  bool stopped = false;
  stream->stop([&](std::optional<Error>) { stopped = true; });
  while (!stopped) {
    loop.run();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  XDestroyWindow(x, window);
  XSync(x, False);
  std::lock_guard lock(mutex);
  const int counted = pictures - skipped;
  if (counted <= 0) {
    std::fprintf(stderr, "  too few pictures of the window (%d)\n", pictures);
    return;
  }
  const double server = serverBegin && serverEnd && serverTo > serverFrom
                            ? (*serverEnd - *serverBegin) / (serverTo - serverFrom)
                            : -1;
  std::printf("  window %d×%d, %s: %d pictures, pixel thread CPU %.3f ms a picture (encode %.3f ms),"
              " %.0f of %d rows a picture; X server CPU %.3f ms a picture\n",
              width, windowHeight, moving ? "moved, nothing drawn" : "one line changing", counted,
              (lastCpu - firstCpu) / counted, encodeCpu / counted,
              static_cast<double>(rows) / counted, windowHeight, server);
}

double processCpuMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The encoders at the screen's own size on pictures just grabbed with MIT-SHM (so the pixels
// come cold from memory the X server wrote), each encoded a second time at once from a warm cache:
// TurboJPEG, StripJpegEncoder on this thread alone, StripJpegEncoder with 4 helpers (which join
// in only above 1920 × 1088 pixels of work) and with 4 helpers that join in at every size. All
// take turns picture by picture, so each sees the same machine. CPU time of the whole
// process (all of its threads), and wall time, per picture.
void poolRows(Display* x, int width, int height, double seconds) {
  const int screen = DefaultScreen(x);
  XShmSegmentInfo shm{};
  XImage* image = XShmCreateImage(x, DefaultVisual(x, screen), DefaultDepth(x, screen), ZPixmap, nullptr, &shm,
                                  width, height);
  shm.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * height, IPC_CREAT | 0600);
  shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
  XShmAttach(x, &shm);
  XSync(x, False);
  shmctl(shm.shmid, IPC_RMID, nullptr);
  Image grabbed;
  grabbed.width = width;
  grabbed.height = height;
  grabbed.stride = static_cast<std::size_t>(image->bytes_per_line);
  grabbed.pixels = std::shared_ptr<std::uint8_t[]>(reinterpret_cast<std::uint8_t*>(image->data), [](std::uint8_t*) {});

  const double quality = qualityFor(width, height);
  desktop::TurboJpegEncoder turbo;
  desktop::StripJpegEncoder alone(0), pooled(4), shared(4, desktop::StripJpegEncoder::defaultBlockWidth, 0);
  struct Figures {
    const char* name;
    std::function<bool()> encode;
    double cpuCold = 0, wallCold = 0, cpuWarm = 0, wallWarm = 0;
    int runs = 0;
  };
  Figures figures[] = {
      {"TurboJPEG", [&] { return turbo.encode(grabbed, quality).has_value(); }},
      {"StripJpegEncoder, 1 thread", [&] { return alone.encode(grabbed, quality).has_value(); }},
      {"StripJpegEncoder, 4 helpers", [&] { return pooled.encode(grabbed, quality).has_value(); }},
      {"… 4 helpers at every size", [&] { return shared.encode(grabbed, quality).has_value(); }},
  };
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  for (int round = 0; Clock::now() < end || round < 3; ++round) {
    for (Figures& f : figures) {
      XShmGetImage(x, DefaultRootWindow(x), image, 0, 0, AllPlanes);
      for (const bool warm : {false, true}) {
        const double cpu = processCpuMilliseconds();
        const auto wall = Clock::now();
        if (!f.encode()) std::fprintf(stderr, "  %s failed\n", f.name);
        (warm ? f.cpuWarm : f.cpuCold) += processCpuMilliseconds() - cpu;
        (warm ? f.wallWarm : f.wallCold) += msSince(wall);
      }
      ++f.runs;
    }
  }
  for (const Figures& f : figures) {
    std::printf("  %4d×%-4d %-30s fresh frame: CPU %6.2f ms, wall %6.2f ms | again, warm: CPU %6.2f ms, wall %6.2f ms"
                "  (%d pictures, CPU %.2f × TurboJPEG's fresh)\n",
                width, height, f.name, f.cpuCold / f.runs, f.wallCold / f.runs, f.cpuWarm / f.runs, f.wallWarm / f.runs,
                f.runs, f.cpuCold / figures[0].cpuCold);
  }
  XShmDetach(x, &shm);
  XSync(x, False);
  shmdt(shm.shmaddr);
  image->data = nullptr;
  XDestroyImage(image);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  // `CaptureBench SECONDS blocks`: only the block widths; `… pool`: only the encoders on fresh frames.
  // `… window`: only the shared window, with one line changing and then moved.
  const std::string only = argc > 2 ? argv[2] : "";
  const bool blocksOnly = only == "blocks", poolOnly = only == "pool", windowOnly = only == "window";
  struct Screen {
    int width, height;
    std::vector<OutputCase> outputs;
  };
  const Screen screens[] = {{1920, 1080, {{1920, 1080}, {1280, 720}}},
                            {3840, 2160, {{3840, 2160}, {2560, 1440}, {1920, 1080}, {1280, 720}}}};
  for (const auto& s : screens) {
    if (windowOnly && s.width != 1920) continue;
    tessline::testing::XvfbServer server(std::to_string(s.width) + "x" + std::to_string(s.height) + "x24");
    if (server.name().empty()) {
      std::fprintf(stderr, "Xvfb did not start\n");
      return 1;
    }
    Display* x = XOpenDisplay(server.name().c_str());
    if (!x) return 1;
    paintDesktop(x, s.width, s.height);
    std::printf("Screen %d×%d (Xvfb), one pixel thread:\n", s.width, s.height);
    if (only.empty()) {
      componentRows(x, s.width, s.height, s.outputs, seconds);
      for (const auto& out : s.outputs) streamRow(server.name(), x, s.width, s.height, out, seconds);
    }
    if (only.empty() || poolOnly) poolRows(x, s.width, s.height, seconds);
    if (only.empty() || blocksOnly) blockRows(x, s.width, s.height, seconds);
    if ((only.empty() || windowOnly) && s.width == 1920) {
      windowRow(server.name(), x, s.width, s.height, seconds, false);
      windowRow(server.name(), x, s.width, s.height, seconds, true);
    }
    XCloseDisplay(x);
  }
  return 0;
}
