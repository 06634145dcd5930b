// The host on each kind of desktop it serves, under the same load: a full-screen Qt window at
// 1920 × 1080 whose text scrolls every frame (tessline-solid-window --moving), shared by the
// real headless host to the reference viewer pulling continuously over real TLS inside a network
// namespace of the bench's own. One row per backend:
//   - x11: a private Xvfb, the window on Qt's xcb platform;
//   - mutter: a headless GNOME Wayland session of the bench's own (HeadlessMutter: mutter
//     --headless with one 1920 × 1080 virtual monitor, PipeWire, WirePlumber, a session bus on a
//     socket path), the window on Qt's Wayland platform;
//   - wlroots: a headless sway of the bench's own (HeadlessSway: one 1920 × 1080 headless output,
//     pixman renderer), the window on Qt's Wayland platform.
// Each row prints pictures per second over the steady part (after the first second's pictures)
// and the host's CPU time per picture (utime + stime from /proc over the same part).
//
// Needs root (network namespaces), Xvfb, mutter, pipewire and wireplumber, sway, and tessline-host,
// tessline-viewer and tessline-solid-window beside it.
// Usage: DesktopBackendBench [seconds per row] (default 8) [x11|mutter|wlroots].

#include <QCoreApplication>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/XvfbServer.h"
#include "../tests/support/ChildProcess.h"
#include "../tests/support/HeadlessMutter.h"
#include "../tests/support/HeadlessSway.h"
#include "../tests/support/NetworkNamespace.h"
#include "../tests/support/SharingProcesses.h"
#include "support/BenchViewer.h"

using namespace tessline::testing;
using tessline::bench::cpuSeconds;
using tessline::bench::ownDirectory;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

double loadAverage() {
  std::ifstream file("/proc/loadavg");
  double load = 0;
  file >> load;
  return load;
}

struct Row {
  std::string backend;
  double picturesPerSecond = 0, cpuPerPicture = 0, load = 0;
  int width = 0, height = 0;
};

// The desktop of one row, up and showing the moving window; the environment its clients get.
struct Desktop {
  std::unique_ptr<XvfbServer> xvfb;
  std::unique_ptr<HeadlessMutter> mutter;
  std::unique_ptr<HeadlessSway> sway;
  std::unique_ptr<ChildProcess> window;
  std::vector<std::string> environment;
};

bool fail(const std::string& why) {
  std::fprintf(stderr, "DesktopBackendBench: %s\n", why.c_str());
  return false;
}

bool startDesktop(const std::string& backend, const RunFolders& folders, const std::string& bin, Desktop& desktop) {
  std::vector<std::string> windowEnvironment;
  if (backend == "x11") {
    desktop.xvfb = std::make_unique<XvfbServer>("1920x1080x24");
    if (desktop.xvfb->name().empty()) return fail("Xvfb did not start");
    desktop.environment = folders.environment(desktop.xvfb->name());
    windowEnvironment = desktop.environment;
  } else if (backend == "wlroots") {
    desktop.sway = std::make_unique<HeadlessSway>();
    if (!desktop.sway->ready()) return fail("headless sway did not come up; logs in " + desktop.sway->logs());
    desktop.environment = folders.environment("", {"WAYLAND_DISPLAY=" + desktop.sway->waylandDisplay(),
                                                   "QT_QPA_PLATFORM=wayland"});
    std::erase_if(desktop.environment, [](const std::string& e) { return e.rfind("DISPLAY=", 0) == 0; });
    windowEnvironment = desktop.sway->environment();
    windowEnvironment.push_back("QT_QPA_PLATFORM=wayland");
  } else {
    desktop.mutter = std::make_unique<HeadlessMutter>();
    if (!desktop.mutter->ready()) return fail("headless mutter did not come up; logs in " + desktop.mutter->logs());
    const std::string runtime = desktop.mutter->runtimeDir().string();
    desktop.environment = folders.environment(
        "", {"WAYLAND_DISPLAY=" + std::string(HeadlessMutter::kWaylandDisplay), "XDG_RUNTIME_DIR=" + runtime,
             "PIPEWIRE_RUNTIME_DIR=" + runtime, "DBUS_SESSION_BUS_ADDRESS=" + desktop.mutter->busAddress(),
             "QT_QPA_PLATFORM=wayland"});
    std::erase_if(desktop.environment, [](const std::string& e) { return e.rfind("DISPLAY=", 0) == 0; });
    windowEnvironment = desktop.mutter->environment();
    windowEnvironment.push_back("QT_QPA_PLATFORM=wayland");
  }
  desktop.window = std::make_unique<ChildProcess>(ChildProcess::Options{
      {bin + "/tessline-solid-window", "#2060c0", "#e08020", "--moving"}, windowEnvironment, {},
      folders.root() / "window.log"});
  if (!desktop.window->waitForLine([](const std::string& l) { return l.rfind("shown", 0) == 0; }, 20s))
    return fail("the moving window did not show");
  return true;
}

bool runRow(const std::string& backend, double seconds, const std::string& bin, Row& row) {
  RunFolders folders;
  if (!folders.made()) return fail("no run folder");
  NetworkNamespace::removeLeftovers("backendbench");
  std::string failure;
  auto network = NetworkNamespace::make("backendbench", failure);
  if (!network) return fail(failure);
  Desktop desktop;
  if (!startDesktop(backend, folders, bin, desktop)) return false;

  HostProcess host(bin, network->name(), desktop.environment, {"--backend", backend}, folders.root() / "host.log");
  if (!host.waitUntilReady(30s)) return fail("the host did not get ready:\n" + host.process().transcript());
  const pid_t hostPid = host.process().pid();
  constexpr int rate = 20;  // the capture's cap up to 1920
  const int warmUp = rate;
  const int total = warmUp + static_cast<int>(rate * seconds);
  const auto limit = std::chrono::seconds(static_cast<int>(seconds * 4 + 30));
  ViewerProcess viewer(bin, network->name(), desktop.environment, host.pairingCode(), NetworkNamespace::hostAddress,
                       host.port(), {"--pictures", std::to_string(total), "--timeout", std::to_string(seconds * 4 + 30)},
                       folders.root() / "viewer.log");
  const auto pictureLine = [](int n) {
    return [prefix = "picture " + std::to_string(n) + " "](const std::string& l) { return l.rfind(prefix, 0) == 0; };
  };
  if (!viewer.process().waitForLine(pictureLine(warmUp), limit))
    return fail("no pictures:\n" + viewer.process().transcript() + host.process().transcript());
  const double cpu0 = cpuSeconds(hostPid);
  const auto t0 = Clock::now();
  if (!viewer.process().waitForLine(pictureLine(total), limit)) return fail("the viewer stalled:\n" + viewer.process().transcript());
  const double cpu1 = cpuSeconds(hostPid);
  const auto t1 = Clock::now();
  row.load = loadAverage();
  viewer.process().waitExit(10s);
  const auto statuses = viewer.statuses();
  if (!statuses.empty()) {
    row.width = static_cast<int>(statuses.front().value("desktopWidth", 0.0));
    row.height = static_cast<int>(statuses.front().value("desktopHeight", 0.0));
  }
  const int steady = total - warmUp;
  row.backend = backend;
  row.picturesPerSecond = steady / std::chrono::duration<double>(t1 - t0).count();
  row.cpuPerPicture = (cpu1 - cpu0) * 1000 / steady;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (geteuid() != 0) {
    std::fprintf(stderr, "DesktopBackendBench: needs root to make a network namespace\n");
    return 1;
  }
  const double seconds = argc > 1 ? std::atof(argv[1]) : 8;
  std::vector<std::string> backends = {"x11", "mutter", "wlroots"};
  if (argc > 2) backends = {argv[2]};
  // HeadlessMutter asks the session bus through Qt.
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QCoreApplication application(qtArgc, qtArgv);
  const std::string bin = ownDirectory();
  std::printf("| Backend | Desktop | pictures/s | host CPU ms/picture | load average (1 min) |\n|---|---|---|---|---|\n");
  int status = 0;
  for (const auto& backend : backends) {
    Row row;
    if (!runRow(backend, seconds, bin, row)) {
      status = 1;
      continue;
    }
    std::printf("| %s | %d×%d | %.1f | %.2f | %.1f |\n", row.backend.c_str(), row.width, row.height,
                row.picturesPerSecond, row.cpuPerPicture, row.load);
    std::fflush(stdout);
  }
  return status;
}
