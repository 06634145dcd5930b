#pragma once

// The pieces the private daemons of the tests share: a dbus-daemon configuration of their own
// (an open policy and no service directories, so that nothing starts by activation and a stopped
// service stays stopped), a command's output, and stopping a child. Header-only.

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace tessline::testing {

// Writes `directory`/bus.conf for a bus of `type` ("system" or "session") that listens at
// `address` (a D-Bus address such as unix:path=…); gives its path.
inline std::filesystem::path writeBusConfiguration(const std::filesystem::path& directory, const std::string& type,
                                                   const std::string& address) {
  const std::filesystem::path path = directory / "bus.conf";
  std::ofstream(path) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>)" << type << R"(</type>
  <listen>)" << address << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
  return path;
}

// A shell command's standard output.
inline std::string commandOutput(const std::string& command) {
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (const size_t n = fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    pclose(pipe);
  }
  return text;
}

// Ends the child `pid` (if any) and reaps it; `pid` is -1 after.
inline void stopChild(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

}  // namespace tessline::testing
