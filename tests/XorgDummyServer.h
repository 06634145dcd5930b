#pragma once

// A headless Xorg on the dummy driver, for tests that change desktop sizes: Xvfb cannot, the
// dummy driver's output DUMMY0 offers about thirty modes and starts at 1920 × 1080. Needs root.
// Header-only: the RandR tests and the end-to-end resize test share it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace tessline::testing {

class XorgDummyServer {
 public:
  static constexpr const char* dummyDriver = "/usr/lib/xorg/modules/drivers/dummy_drv.so";

  // Empty when this machine can run the server; otherwise why it cannot, for a skipped test.
  static std::string missingReason() {
    if (geteuid() != 0) return "needs root to start Xorg with the dummy driver";
    if (findProgram("Xorg").empty() || access(dummyDriver, R_OK) != 0)
      return "needs Xorg and its dummy driver (xserver-xorg-core, xserver-xorg-video-dummy)";
    if (findProgram("xrandr").empty()) return "needs xrandr (x11-xserver-utils)";
    return {};
  }

  static std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
      const std::string candidate = folder + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
  }

  // Starts the server on a display number it picks itself, in a folder of its own. `name()` is
  // empty when it did not come up within 20 s.
  XorgDummyServer() {
    char pattern[] = "/tmp/tessline-xorg-XXXXXX";
    if (!mkdtemp(pattern)) return;
    folder_ = pattern;
    std::filesystem::create_directories(folder_ + "/conf.d");
    std::ofstream(folder_ + "/xorg.conf") << kConfig;

    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // A test that dies takes its server along.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      close(fds[0]);
      if (const int quiet = open("/dev/null", O_WRONLY); quiet >= 0) {
        dup2(quiet, 1);
        dup2(quiet, 2);
      }
      const std::string fd = std::to_string(fds[1]), config = folder_ + "/xorg.conf",
                        configDir = folder_ + "/conf.d", log = folder_ + "/Xorg.log";
      // -sharevts and -novtswitch keep it off the machine's consoles.
      execlp("Xorg", "Xorg", "-config", config.c_str(), "-configdir", configDir.c_str(), "-noreset", "-nolisten",
             "tcp", "-novtswitch", "-sharevts", "-logfile", log.c_str(), "-displayfd", fd.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
      close(fds[0]);
      return;
    }
    // The server writes its display number once it accepts connections.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd ready{fds[0], POLLIN, 0};
      if (poll(&ready, 1, 200) <= 0) continue;
      char c = 0;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }

  // Stops the server (SIGTERM, then SIGKILL after 5 s) and removes its folder.
  ~XorgDummyServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      for (int i = 0; i < 50 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (waitpid(pid_, nullptr, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    if (!folder_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    }
  }

  XorgDummyServer(const XorgDummyServer&) = delete;
  XorgDummyServer& operator=(const XorgDummyServer&) = delete;

  const std::string& name() const { return name_; }
  std::string logTail() const {
    std::ifstream in(folder_ + "/Xorg.log");
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
  }

 private:
  static constexpr const char* kConfig = R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
EndSection
Section "Device"
  Identifier "d"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "m"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "s"
  Device "d"
  Monitor "m"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1920x1080" "1280x720"
    Virtual 3840 2160
  EndSubSection
EndSection
)";

  pid_t pid_ = -1;
  std::string folder_;
  std::string name_;
};

}  // namespace tessline::testing
