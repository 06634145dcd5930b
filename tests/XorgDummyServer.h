#pragma once

// A headless Xorg on the dummy driver, for tests that change desktop sizes: Xvfb cannot, the
// dummy driver's output DUMMY0 offers about thirty modes and starts at 1920 × 1080. Needs root.
// Header-only: the RandR tests and the end-to-end resize test share it.

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>

#include "support/XServerProcess.h"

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

    // -sharevts and -novtswitch keep it off the machine's consoles.
    process_ = std::make_unique<XServerProcess>(
        std::vector<std::string>{"Xorg", "-config", folder_ + "/xorg.conf", "-configdir", folder_ + "/conf.d",
                                 "-noreset", "-nolisten", "tcp", "-novtswitch", "-sharevts", "-logfile",
                                 folder_ + "/Xorg.log", "-displayfd", "{displayfd}"},
        std::chrono::seconds(20));
  }

  // Stops the server (SIGTERM, then SIGKILL after 5 s) and removes its folder.
  ~XorgDummyServer() {
    process_.reset();
    if (!folder_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    }
  }

  XorgDummyServer(const XorgDummyServer&) = delete;
  XorgDummyServer& operator=(const XorgDummyServer&) = delete;

  const std::string& name() const {
    static const std::string none;
    return process_ ? process_->name() : none;
  }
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

  std::string folder_;
  std::unique_ptr<XServerProcess> process_;  // before folder_ goes
};

}  // namespace tessline::testing
