#pragma once

// A system bus of the test's own and an Avahi daemon on it, for DNS-SD tests. Start it only
// inside a network namespace the test made: the daemon announces on `interface`, which must be
// an interface of that namespace, so no announcement leaves the machine. The daemon keeps fixed
// run-time paths (/run/avahi-daemon), so one runs at a time. Header-only.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "PrivateBusDaemon.h"

namespace tessline::testing {

class PrivateAvahi {
 public:
  PrivateAvahi() = default;
  PrivateAvahi(const PrivateAvahi&) = delete;
  PrivateAvahi& operator=(const PrivateAvahi&) = delete;
  ~PrivateAvahi() { stop(); }

  // Writes the configurations into `directory` and starts both daemons; the reason on failure.
  std::optional<std::string> start(const std::filesystem::path& directory, const std::string& interface) {
    using namespace std::chrono_literals;
    directory_ = directory;
    const std::string socket = (directory / "system_bus_socket").string();
    const auto configuration = writeBusConfiguration(directory, "system", "unix:path=" + socket);
    std::ofstream(directory / "avahi.conf") << "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=" << interface
                                            << "\nenable-dbus=yes\n[wide-area]\nenable-wide-area=no\n"
                                               "[publish]\npublish-workstation=no\n[reflector]\n[rlimits]\n";
    bus_ = spawn("dbus-daemon --nofork --config-file=" + configuration.string() + " 2>/dev/null");
    for (int i = 0; i < 100 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(20ms);
    if (!std::filesystem::exists(socket)) return "the private system bus did not start";
    busAddress_ = "unix:path=" + socket;

    const std::string log = (directory / "avahi.log").string();
    avahi_ = spawn("env DBUS_SYSTEM_BUS_ADDRESS=" + busAddress_ +
                   " avahi-daemon --no-drop-root --no-chroot --no-rlimits --no-proc-title -f " +
                   (directory / "avahi.conf").string() + " >" + log + " 2>&1");
    for (int i = 0; i < 100; ++i) {
      if (output("DBUS_SYSTEM_BUS_ADDRESS=" + busAddress_ +
                 " dbus-send --system --print-reply --dest=org.freedesktop.Avahi / "
                 "org.freedesktop.Avahi.Server.GetState 2>/dev/null")
              .find("int32 2") != std::string::npos)  // AVAHI_SERVER_RUNNING
        return std::nullopt;
      std::this_thread::sleep_for(50ms);
    }
    return "avahi-daemon did not start: " + output("cat " + log);
  }

  void stop() {
    stopChild(avahi_);
    stopChild(bus_);
  }

  // For DBUS_SYSTEM_BUS_ADDRESS.
  const std::string& busAddress() const { return busAddress_; }

  // A command's standard output.
  static std::string output(const std::string& command) { return commandOutput(command); }

 private:
  static pid_t spawn(const std::string& command) {
    const pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  }

  std::filesystem::path directory_;
  std::string busAddress_;
  pid_t bus_ = -1, avahi_ = -1;
};

}  // namespace tessline::testing
