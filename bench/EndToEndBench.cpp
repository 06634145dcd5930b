// The whole road under load: the real headless host shares a private Xvfb whose picture changes
// every frame (tessline-moving-picture --detail: gradients, panels and text scrolling at 60 Hz),
// and viewers pull over real TLS inside a network namespace of the bench's own. For each picture
// edge it prints
//   - pictures per second delivered to the reference viewer pulling continuously, and the
//     viewer's own `next` → picture figures;
//   - the host's CPU time per picture (utime + stime from /proc over the steady part of the run);
//   - the floor: for each new frame, the MIT-SHM grab of the whole screen and one tjCompress2 of
//     it (of the scaled frame when the picture is scaled) with the host's settings, on a thread of
//     the bench while the host is measured, in CPU time; the host's ratio to it;
//   - the old baseline beside it: TurboJPEG round and round on a few frames grabbed before the
//     row, from a hot cache, and its ratio; and the scaler alone on those frames;
//   - `next` → picture when a picture is ready (a viewer that asks 1.5 frame intervals after
//     each picture, so that a newer one is always waiting), and how old a picture is when it
//     arrives (the moving picture paints its own clock into every frame);
// then the host's CPU with an unchanged screen, with and without a viewer.
//
// Needs root (network namespaces), Xvfb, and tessline-host, tessline-viewer and
// tessline-moving-picture beside it. Usage: EndToEndBench [seconds per row] (default 8) [edge or scene].
// `EndToEndBench --client …` is the paced viewer the bench runs inside the namespace.

// Qt before Xlib, whose macros (Bool, Status, …) would break it.
#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "../tests/XvfbServer.h"
#include "../tests/support/ChildProcess.h"
#include "../tests/support/JpegPicture.h"
#include "../tests/support/NetworkNamespace.h"
#include "../tests/support/SharingProcesses.h"
#include "support/BenchViewer.h"
#include "capture/DisplayCapture.h"
#include "platform/linux/LibyuvScaler.h"
#include "platform/linux/QtLoop.h"
#include "platform/linux/TlsNetwork.h"
#include "protocol/Channel.h"
#include "protocol/PairingKey.h"
#include "protocol/ScalarPayloads.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <turbojpeg.h>
#include <unistd.h>

namespace {

using namespace tessline;
using namespace tessline::testing;
using namespace std::chrono_literals;
using namespace tessline::bench;

std::uint32_t monotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000);
}

// The clock tessline-moving-picture --clock paints: 32 blocks of 24 × 24 screen pixels at the top
// left, most significant bit first, white = 1. None when it does not read as a plausible time.
std::optional<std::uint32_t> paintedClock(const JpegPicture& picture, int screenWidth) {
  const double scale = static_cast<double>(picture.width) / screenWidth;
  std::uint32_t value = 0;
  for (int bit = 0; bit < 32; ++bit) {
    const int x = static_cast<int>((bit * 24 + 12) * scale), y = static_cast<int>(12 * scale);
    if (x >= picture.width || y >= picture.height) return std::nullopt;
    const std::uint8_t* p = picture.at(x, y);
    const int light = (p[0] + p[1] + p[2]) / 3;
    if (light > 64 && light < 192) return std::nullopt;  // not a clock block
    value = value << 1 | (light >= 128 ? 1u : 0u);
  }
  return value;
}

// The picture at an eighth of its size: TurboJPEG then reads little more than each 8 × 8 block's
// average, a few milliseconds even at 3840 × 2160, so the viewer's loop stays free for the next
// picture. The clock's blocks are whole 8 × 8 blocks at every size measured here.
std::optional<JpegPicture> decodeEighth(const Bytes& jpeg) {
  const auto size = jpegSize(jpeg);
  if (!size) return std::nullopt;
  tjhandle handle = tjInitDecompress();
  if (!handle) return std::nullopt;
  const tjscalingfactor eighth{1, 8};
  JpegPicture picture{TJSCALED(size->width, eighth), TJSCALED(size->height, eighth), {}};
  picture.rgb.resize(static_cast<std::size_t>(picture.width) * picture.height * 3);
  const int failed = tjDecompress2(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), picture.rgb.data(),
                                   picture.width, 0, picture.height, TJPF_RGB, TJFLAG_FASTDCT);
  tjDestroy(handle);
  if (failed != 0) return std::nullopt;
  return picture;
}

// ---- The paced viewer (runs inside the namespace) ----

// Pulls `pictures` pictures, asking for the next one `interval` after each arrives (0: at once),
// and prints {"client":{…}} with the `next` → picture times and the pictures' ages.
int runClient(int argc, char** argv) {
  if (argc < 9) return 64;
  const std::string code = argv[2], host = argv[3];
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[4]));
  const int pictures = std::atoi(argv[5]);
  const double interval = std::atof(argv[6]) / 1000;
  const int edge = std::atoi(argv[7]);
  const int screenWidth = std::atoi(argv[8]);
  const auto keyAt = code.find("key=");
  if (keyAt == std::string::npos) return 64;
  const std::string key = code.substr(keyAt + 4, 32);

  QCoreApplication application(argc, argv);
  platform::desktop::QtLoop loop;
  platform::desktop::TlsNetwork network(loop);
  PicturePull pull(loop, edge, platform::seconds(interval));
  std::vector<double> latencies, ages;
  int received = 0, width = 0, height = 0, exitCode = 1;

  const auto finish = [&](int code) {
    exitCode = code;
    nlohmann::json figures = {{"pictures", received},
                              {"width", width},
                              {"height", height},
                              {"latencyP50", percentile(latencies, 0.5)},
                              {"latencyP99", percentile(latencies, 0.99)},
                              {"ages", ages.size()},
                              {"ageP50", percentile(ages, 0.5)},
                              {"ageP99", percentile(ages, 0.99)}};
    std::printf("%s\n", nlohmann::json{{"client", figures}}.dump().c_str());
    std::fflush(stdout);
    QCoreApplication::exit(code);
  };
  // Pictures of the size before the capture-size request took effect are not counted.
  std::uint32_t arrivedClock = 0;
  bool counted = false;
  const auto picture = [&](const Bytes& jpeg, double latency) {
    arrivedClock = monotonicMilliseconds();
    const auto size = jpegSize(jpeg);
    counted = size && std::max(size->width, size->height) == std::min(edge, screenWidth);
    if (counted) {
      ++received;
      width = size->width;
      height = size->height;
      latencies.push_back(latency);
    }
    if (received >= pictures) {
      finish(0);
      return false;
    }
    return true;
  };
  const auto age = [&](const Bytes& jpeg) {
    if (!counted) return;
    const auto decoded = decodeEighth(jpeg);
    if (const auto painted = decoded ? paintedClock(*decoded, screenWidth) : std::nullopt) {
      const auto age = static_cast<std::int32_t>(arrivedClock - *painted);
      if (age >= 0 && age < 10000) ages.push_back(age);
    }
  };

  auto deadline = loop.after(platform::seconds(120), [&] { finish(1); });
  pull.start(network.makeTlsClient(host, port, protocol::makeTransportParameters(key, false)), picture,
             [&] { finish(1); }, age);
  QCoreApplication::exec();
  deadline.cancel();
  pull.close();
  return exitCode;
}

// ---- The bench ----

// What the screen shows: all of it moving, one line of text changing (typing in a terminal),
// or a quarter of it moving (a video in a window) over a desktop that stands still.
enum class Scene { fullMotion, typing, quarterVideo };

const char* sceneName(Scene scene) {
  switch (scene) {
    case Scene::fullMotion: return "full motion";
    case Scene::typing: return "one line";
    case Scene::quarterVideo: return "quarter video";
  }
  return "";
}

struct Row {
  int screenWidth, screenHeight, edge;
  Scene scene = Scene::fullMotion;
};

double threadCpuMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The output size of the capture's size rule for a screen of one pixel a point.
std::pair<int, int> outputSize(int width, int height, int edge) {
  const double scale = std::min(1.0, static_cast<double>(edge) / std::max(width, height));
  const auto even = [](double v) { return std::max(2, static_cast<int>(v) / 2 * 2); };
  return {even(width * scale), even(height * scale)};
}

struct Frames {
  std::vector<platform::Image> images;  // at the output size
  double scaleMilliseconds = 0;         // the host's scaler per frame (a copy when nothing is scaled)
};

// Frames of the screen as it changes, scaled to `width` × `height` as the host's pixel thread
// does, with the scaler's CPU time per frame.
Frames grabFrames(const std::string& display, int width, int height) {
  Frames frames;
  Display* x = XOpenDisplay(display.c_str());
  if (!x) return frames;
  const int screen = DefaultScreen(x);
  const int screenWidth = DisplayWidth(x, screen), screenHeight = DisplayHeight(x, screen);
  platform::desktop::LibyuvScaler scaler;
  double scaling = 0;
  int scaled = 0;
  for (int i = 0; i < 8; ++i) {
    XImage* grabbed = XGetImage(x, DefaultRootWindow(x), 0, 0, screenWidth, screenHeight, AllPlanes, ZPixmap);
    if (!grabbed) continue;
    platform::Image frame = platform::Image::allocate(width, height);
    for (int round = 0; round < 4; ++round, ++scaled) {
      const double begin = threadCpuMilliseconds();
      scaler.scale(reinterpret_cast<std::uint8_t*>(grabbed->data), screenWidth, screenHeight,
                   static_cast<std::size_t>(grabbed->bytes_per_line), frame);
      scaling += threadCpuMilliseconds() - begin;
    }
    XDestroyImage(grabbed);
    frames.images.push_back(frame);
    std::this_thread::sleep_for(120ms);
  }
  XCloseDisplay(x);
  frames.scaleMilliseconds = scaled ? scaling / scaled : 0;
  return frames;
}

// TurboJPEG alone, with the host's encoder settings (TurboJpegEncoder: BGRX, 4:2:0, quality
// × 100, into a buffer kept from call to call), encoding `frames` round and round on a thread of
// its own while the host is measured, so that both see the same machine. Times are the thread's
// CPU time, as the host's are.
class EncodeLoop {
 public:
  explicit EncodeLoop(const Frames& frames) : frames_(frames) {
    if (frames_.images.empty()) return;
    thread_ = std::thread([this] { run(); });
  }
  ~EncodeLoop() { stop(); }

  void stop() {
    quit_ = true;
    if (thread_.joinable()) thread_.join();
  }
  double milliseconds() const { return count_ ? cpu_ / count_ : 0; }
  double kib() const { return count_ ? bytes_ / count_ / 1024 : 0; }

 private:
  void run() {
    const int width = frames_.images.front().width, height = frames_.images.front().height;
    const double quality = std::max(width, height) <= 1920 ? capture::DisplayCapture::qualityUpTo1920
                                                           : capture::DisplayCapture::qualityAbove1920;
    const int level = std::max(1, static_cast<int>(std::lround(quality * 100)));
    tjhandle handle = tjInitCompress();
    const unsigned long capacity = tjBufSize(width, height, TJSAMP_420);
    unsigned char* buffer = tjAlloc(static_cast<int>(capacity));
    for (std::size_t i = 0; !quit_; ++i) {
      const auto& frame = frames_.images[i % frames_.images.size()];
      unsigned char* output = buffer;
      unsigned long size = capacity;
      const double begin = threadCpuMilliseconds();
      tjCompress2(handle, frame.pixels.get(), width, static_cast<int>(frame.stride), height, TJPF_BGRX, &output, &size,
                  TJSAMP_420, level, TJFLAG_NOREALLOC);
      cpu_ += threadCpuMilliseconds() - begin;
      bytes_ += static_cast<double>(size);
      ++count_;
    }
    tjFree(buffer);
    tjDestroy(handle);
  }

  const Frames& frames_;
  std::thread thread_;
  std::atomic<bool> quit_{false};
  double cpu_ = 0, bytes_ = 0;
  long count_ = 0;
};

// The floor the host is measured against: for each new frame of the screen (one every frame
// interval of the host's cap, so each is freshly painted and freshly written by the X server), the
// MIT-SHM grab of the whole screen and one tjCompress2 of it with the host's settings, on one
// thread of the bench, timed in that thread's CPU time as the host is. A scaled row scales the
// grabbed frame with the host's scaler between the two, untimed: what the floor then holds is the grab
// and the encode of the scaled frame.
class FloorLoop {
 public:
  FloorLoop(const std::string& display, int width, int height, int rate)
      : display_(display), width_(width), height_(height), interval_(1.0 / rate) {
    thread_ = std::thread([this] { run(); });
  }
  ~FloorLoop() { stop(); }

  void stop() {
    quit_ = true;
    if (thread_.joinable()) thread_.join();
  }
  double grabMilliseconds() const { return count_ ? grab_ / count_ : 0; }
  double encodeMilliseconds() const { return count_ ? encode_ / count_ : 0; }
  double milliseconds() const { return grabMilliseconds() + encodeMilliseconds(); }
  long frames() const { return count_; }

 private:
  void run() {
    Display* x = XOpenDisplay(display_.c_str());
    if (!x) return;
    const int screen = DefaultScreen(x);
    const int screenWidth = DisplayWidth(x, screen), screenHeight = DisplayHeight(x, screen);
    XShmSegmentInfo shm{};
    XImage* image = XShmCreateImage(x, DefaultVisual(x, screen), DefaultDepth(x, screen), ZPixmap, nullptr, &shm,
                                    screenWidth, screenHeight);
    if (!image) {
      XCloseDisplay(x);
      return;
    }
    shm.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * screenHeight, IPC_CREAT | 0600);
    shm.shmaddr = shm.shmid >= 0 ? static_cast<char*>(shmat(shm.shmid, nullptr, 0)) : reinterpret_cast<char*>(-1);
    if (shm.shmaddr == reinterpret_cast<char*>(-1)) {  // no floor: its columns print 0
      if (shm.shmid >= 0) shmctl(shm.shmid, IPC_RMID, nullptr);
      XDestroyImage(image);
      XCloseDisplay(x);
      return;
    }
    image->data = shm.shmaddr;
    XShmAttach(x, &shm);
    XSync(x, False);
    shmctl(shm.shmid, IPC_RMID, nullptr);

    const bool scaled = width_ != screenWidth || height_ != screenHeight;
    platform::desktop::LibyuvScaler scaler;
    const platform::Image target = platform::Image::allocate(width_, height_);
    const double quality = std::max(width_, height_) <= 1920 ? capture::DisplayCapture::qualityUpTo1920
                                                             : capture::DisplayCapture::qualityAbove1920;
    const int level = std::max(1, static_cast<int>(std::lround(quality * 100)));
    tjhandle handle = tjInitCompress();
    const unsigned long capacity = tjBufSize(width_, height_, TJSAMP_420);
    unsigned char* buffer = tjAlloc(static_cast<int>(capacity));
    auto next = Clock::now();
    while (!quit_) {
      const double begin = threadCpuMilliseconds();
      XShmGetImage(x, DefaultRootWindow(x), image, 0, 0, AllPlanes);
      const double grabbed = threadCpuMilliseconds();
      const auto* pixels = reinterpret_cast<const unsigned char*>(image->data);
      int stride = image->bytes_per_line;
      double scaling = 0;
      if (scaled) {
        scaler.scale(reinterpret_cast<std::uint8_t*>(image->data), screenWidth, screenHeight,
                     static_cast<std::size_t>(image->bytes_per_line), target);
        pixels = target.pixels.get();
        stride = static_cast<int>(target.stride);
        scaling = threadCpuMilliseconds() - grabbed;
      }
      unsigned char* output = buffer;
      unsigned long size = capacity;
      tjCompress2(handle, pixels, width_, stride, height_, TJPF_BGRX, &output, &size, TJSAMP_420, level,
                  TJFLAG_NOREALLOC);
      const double end = threadCpuMilliseconds();
      grab_ += grabbed - begin;
      encode_ += end - grabbed - scaling;
      ++count_;
      next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval_));
      const auto now = Clock::now();
      if (next < now) next = now;  // late: the next frame at once, not a burst to catch up
      std::this_thread::sleep_until(next);
    }
    tjFree(buffer);
    tjDestroy(handle);
    XShmDetach(x, &shm);
    XSync(x, False);
    shmdt(shm.shmaddr);
    image->data = nullptr;
    XDestroyImage(image);
    XCloseDisplay(x);
  }

  const std::string display_;
  const int width_, height_;
  const double interval_;
  std::thread thread_;
  std::atomic<bool> quit_{false};
  double grab_ = 0, encode_ = 0;
  long count_ = 0;
};

class Bench {
 public:
  Bench(std::string bin, double seconds, bool idleOnly, double idleSeconds)
      : bin_(std::move(bin)), seconds_(seconds), idleOnly_(idleOnly), idleSeconds_(idleSeconds) {}

  bool runRow(const Row& row) {
    XvfbServer xvfb(std::to_string(row.screenWidth) + "x" + std::to_string(row.screenHeight) + "x24");
    if (xvfb.name().empty()) return fail("Xvfb did not start");
    RunFolders folders;
    std::string failure;
    auto network = NetworkNamespace::make("e2ebench", failure);
    if (!network) return fail(failure);
    const auto environment = folders.environment(xvfb.name());

    const auto shown = [](const std::string& l) { return l.rfind("window ", 0) == 0; };
    // A desktop that stands still (one frame in a thousand seconds) under the moving part.
    std::unique_ptr<ChildProcess> desktop;
    if (row.scene != Scene::fullMotion) {
      desktop = std::make_unique<ChildProcess>(ChildProcess::Options{
          {bin_ + "/tessline-moving-picture", "--detail", "--rate", "0.001"}, environment, {}, folders.root() / "desktop.log"});
      if (!desktop->waitForLine(shown, 20s)) return fail("the still desktop did not start");
    }
    std::vector<std::string> moving = {bin_ + "/tessline-moving-picture", "--detail", "--clock"};
    if (row.scene == Scene::typing) {
      // A line of text: 2 MCU rows high, where a terminal's line would be.
      moving = {bin_ + "/tessline-moving-picture", "--detail", "--geometry", "800x20+100+500"};
    } else if (row.scene == Scene::quarterVideo) {
      moving.insert(moving.end(), {"--geometry", std::to_string(row.screenWidth / 2) + "x" +
                                                     std::to_string(row.screenHeight / 2) + "+0+0"});
    }
    auto picture = std::make_unique<ChildProcess>(
        ChildProcess::Options{moving, environment, {}, folders.root() / "picture.log"});
    if (!picture->waitForLine(shown, 20s)) return fail("the moving picture did not start");

    HostProcess host(bin_, network->name(), environment, {"--repeat"}, folders.root() / "host.log");
    if (!host.waitUntilReady(30s)) return fail("the host did not get ready:\n" + host.process().transcript());
    if (idleOnly_) {
      idle(row, *picture, host, 0, *network, environment, folders);
      return true;
    }
    const pid_t hostPid = host.process().pid();
    const int rate = row.edge <= 1920 ? 20 : 12;  // the capture's cap for this edge
    const auto [outputWidth, outputHeight] = outputSize(row.screenWidth, row.screenHeight, row.edge);
    const Frames frames = grabFrames(xvfb.name(), outputWidth, outputHeight);

    // 1. The reference viewer, pulling continuously.
    const int warmUp = rate;  // about a second: the requested size is in force by then
    const int total = warmUp + static_cast<int>(rate * seconds_);
    std::vector<std::string> arguments = {"--pictures", std::to_string(total), "--timeout",
                                          std::to_string(static_cast<int>(seconds_ * 4 + 30))};
    if (row.edge != 1920) arguments.insert(arguments.end(), {"--capture-size", std::to_string(row.edge)});
    std::size_t mark = host.process().lineCount();
    ViewerProcess viewer(bin_, network->name(), environment, host.pairingCode(), NetworkNamespace::hostAddress,
                         host.port(), arguments, folders.root() / "viewer.log");
    const auto pictureLine = [](int n) {
      return [prefix = "picture " + std::to_string(n) + " "](const std::string& l) { return l.rfind(prefix, 0) == 0; };
    };
    const auto limit = std::chrono::seconds(static_cast<int>(seconds_ * 4 + 30));
    if (!viewer.process().waitForLine(pictureLine(warmUp), limit)) return fail("no pictures:\n" + viewer.process().transcript() + "\nthe host:\n" + host.process().transcript());
    const double cpu0 = cpuSeconds(hostPid);
    const auto t0 = Clock::now();
    EncodeLoop pure(frames);
    FloorLoop floor(xvfb.name(), outputWidth, outputHeight, rate);
    if (!viewer.process().waitForLine(pictureLine(total), limit)) return fail("the viewer stalled:\n" + viewer.process().transcript());
    const double cpu1 = cpuSeconds(hostPid);
    const auto t1 = Clock::now();
    pure.stop();
    floor.stop();
    viewer.process().waitExit(10s);
    const auto figures = viewer.figures().value_or(nlohmann::json::object());
    const int steady = total - warmUp;
    const double perSecond = steady / std::chrono::duration<double>(t1 - t0).count();
    const double cpuPerPicture = (cpu1 - cpu0) * 1000 / steady;
    const double cpuShare = (cpu1 - cpu0) / std::chrono::duration<double>(t1 - t0).count() * 100;

    // 2. The bench's own viewer: continuously for the pictures' age, then paced for `next` →
    // picture with a picture ready.
    // Each waits until the host shares again (--repeat) after the viewer before it left.
    const auto client = [&](double intervalMs, int pictures) -> nlohmann::json {
      if (!host.waitUntilReady(30s, mark)) return {};
      mark = host.process().lineCount();
      ChildProcess run(ChildProcess::Options{{bin_ + "/EndToEndBench", "--client", host.pairingCode(),
                                              NetworkNamespace::hostAddress, std::to_string(host.port()),
                                              std::to_string(pictures), std::to_string(intervalMs),
                                              std::to_string(row.edge), std::to_string(row.screenWidth)},
                                             environment, network->name(), folders.root() / "client.log"});
      const auto line = run.waitForLine([](const std::string& l) { return l.rfind("{\"client\"", 0) == 0; },
                                        std::chrono::seconds(120));
      if (!line) return {};
      return nlohmann::json::parse(run.lines()[*line].text, nullptr, false).value("client", nlohmann::json::object());
    };
    const auto aged = client(0, rate * 4);
    const auto paced = client(1500.0 / rate, rate * 6);
    const int width = aged.value("width", 0), height = aged.value("height", 0);
    if (width != outputWidth || height != outputHeight)
      std::fprintf(stderr, "EndToEndBench: the pictures are %d×%d, the encoder was timed at %d×%d\n", width, height,
                   outputWidth, outputHeight);

    const auto ratio = [&](double base) { return base > 0 ? cpuPerPicture / base : 0.0; };
    std::printf("| %s | %d×%d | %d | %d×%d | %.1f (cap %d) | %.2f | %.2f + %.2f = %.2f | %.2f | %.2f | %.2f | %.2f | %.0f %% | %.1f / %.1f | %.2f / %.2f | %.0f / %.0f |\n",
                sceneName(row.scene), row.screenWidth, row.screenHeight, row.edge, width, height, perSecond, rate, cpuPerPicture,
                floor.grabMilliseconds(), floor.encodeMilliseconds(), floor.milliseconds(), ratio(floor.milliseconds()),
                pure.milliseconds(), ratio(pure.milliseconds()), frames.scaleMilliseconds, cpuShare,
                figures.value("latencyP50", 0.0), figures.value("latencyP99", 0.0), paced.value("latencyP50", 0.0),
                paced.value("latencyP99", 0.0), aged.value("ageP50", 0.0), aged.value("ageP99", 0.0));
    std::fflush(stdout);
    detail_.push_back("  " + std::string(sceneName(row.scene)) + " " + std::to_string(row.edge) + ": reference viewer " + figures.dump() + "; aged " + aged.dump() +
                      "; paced " + paced.dump() + "; JPEG " + std::to_string(static_cast<int>(pure.kib())) + " KiB; floor frames " +
                      std::to_string(floor.frames()));

    // 4. The same screen standing still: the host with no viewer, then with one waiting.
    if (row.scene == Scene::fullMotion && (row.edge == 1920 || row.edge == 3840)) {
      idle(row, *picture, host, mark, *network, environment, folders);
    }
    return true;
  }

  void printDetail() {
    for (const auto& line : detail_) std::printf("%s\n", line.c_str());
  }

 private:
  void idle(const Row& row, ChildProcess& picture, HostProcess& host, std::size_t mark,
            const NetworkNamespace& network, const std::vector<std::string>& environment, const RunFolders& folders) {
    picture.stop();
    if (!host.waitUntilReady(30s, mark)) return;
    std::this_thread::sleep_for(1s);
    const double measure = idleSeconds_;
    struct Share {
      double percent, exact, wakeUps;
    };
    const auto share = [&] {
      const pid_t pid = host.process().pid();
      const double before = cpuSeconds(pid);
      const auto [runBefore, switchesBefore] = threadFigures(pid);
      std::this_thread::sleep_for(std::chrono::duration<double>(measure));
      const auto [runAfter, switchesAfter] = threadFigures(pid);
      return Share{(cpuSeconds(pid) - before) / measure * 100, (runAfter - runBefore) / measure * 100,
                   (switchesAfter - switchesBefore) / measure};
    };
    const Share ready = share();
    ViewerProcess viewer(bin_, network.name(), environment, host.pairingCode(), NetworkNamespace::hostAddress,
                         host.port(), {"--pictures", "2", "--timeout", std::to_string(static_cast<int>(measure + 10))},
                         folders.root() / "idle-viewer.log");
    viewer.process().waitForLine([](const std::string& l) { return l.rfind("picture 1 ", 0) == 0; }, 10s);
    std::this_thread::sleep_for(500ms);
    const Share live = share();
    std::printf("| idle %d×%d, %.0f s | ready to pair, no viewer: %.2f %% of a core (%.3f %% by schedstat), %.1f wake-ups/s "
                "| live session, viewer waiting: %.2f %% of a core (%.3f %% by schedstat), %.1f wake-ups/s |\n",
                row.screenWidth, row.screenHeight, measure, ready.percent, ready.exact, ready.wakeUps, live.percent,
                live.exact, live.wakeUps);
    std::fflush(stdout);
  }

  // Of every thread the process has now: the seconds it ran (schedstat, in nanoseconds, unlike
  // the 10 ms ticks of /proc/PID/stat) and its context switches, voluntary or not (how often it woke).
  static std::pair<double, long> threadFigures(pid_t pid) {
    double run = 0;
    long switches = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
      std::ifstream schedstat(task.path() / "schedstat");
      double nanoseconds = 0;
      if (schedstat >> nanoseconds) run += nanoseconds / 1e9;
      std::ifstream status(task.path() / "status");
      for (std::string line; std::getline(status, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
          switches += std::atol(line.substr(line.find(':') + 1).c_str());
      }
    }
    return {run, switches};
  }

  bool fail(const std::string& why) {
    std::fprintf(stderr, "EndToEndBench: %s\n", why.c_str());
    return false;
  }

  std::string bin_;
  double seconds_;
  bool idleOnly_;
  double idleSeconds_;
  std::vector<std::string> detail_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--client") return runClient(argc, argv);
  XInitThreads();  // the floor grabs on a thread of its own, with a connection of its own
  const double seconds = argc > 1 ? std::atof(argv[1]) : 8.0;
  if (geteuid() != 0) {
    std::fprintf(stderr, "EndToEndBench: needs root to make a network namespace\n");
    return 1;
  }
  const std::string bin = ownDirectory();
  for (const char* program : {"tessline-host", "tessline-viewer", "tessline-moving-picture"}) {
    if (access((bin + "/" + program).c_str(), X_OK) != 0) {
      std::fprintf(stderr, "EndToEndBench: %s/%s is not built\n", bin.c_str(), program);
      return 1;
    }
  }
  NetworkNamespace::removeLeftovers("e2ebench");
  std::printf("End to end, %ld cores (nproc), %.0f s a row\n\n", sysconf(_SC_NPROCESSORS_ONLN), seconds);
  std::printf("| Screen shows | Screen | Edge | Picture | pictures/s | host CPU ms/picture | floor: grab + encode of fresh frames ms | ratio to floor | "
              "hot-cache encode ms (old baseline) | ratio to hot-cache | pure scale ms | host CPU | "
              "next→picture p50 / p99 ms (continuous) | next→picture p50 / p99 ms (picture ready) | age at arrival p50 / p99 ms |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  // "idle" keeps only the standing-still phase of the full-motion rows at 1920 and 3840, for
  // `argv[3]` seconds each (30 unless given; 5 in a whole run).
  const bool idleOnly = argc > 2 && std::string(argv[2]) == "idle";
  const double idleSeconds = argc > 3 ? std::atof(argv[3]) : idleOnly ? 30.0 : 5.0;
  Bench bench(bin, seconds, idleOnly, idleSeconds);
  bool ok = true;
  // A second argument keeps only the rows of that edge (e.g. 3840 under `taskset -c 0,1`), or of
  // that scene ("one line", "quarter video").
  const std::string only = argc > 2 ? argv[2] : "";
  const int onlyEdge = std::atoi(only.c_str());
  for (const Row& row : {Row{1920, 1080, 1920}, Row{1920, 1080, 1920, Scene::typing},
                         Row{1920, 1080, 1920, Scene::quarterVideo}, Row{1920, 1080, 1280}, Row{3840, 2160, 3840}}) {
    const bool idleRow = row.scene == Scene::fullMotion && (row.edge == 1920 || row.edge == 3840);
    if (only.empty() || row.edge == onlyEdge || only == sceneName(row.scene) || (idleOnly && idleRow))
      ok = bench.runRow(row) && ok;
  }
  std::printf("\n");
  bench.printDetail();
  return ok ? 0 : 1;
}
