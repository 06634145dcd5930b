#pragma once

// The desktop's D-Bus services for tests on a machine without systemd: private bus daemons, and
// stand-ins for logind, UPower and the screen savers that record what they are asked
// (support/stand-in-desktop-services.py says what they do). Header-only.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace tessline::testing {

// A bus daemon of our own, standing in for the system or the session bus. It listens on a socket
// in the file system, which programs in another network namespace reach too.
class PrivateBus {
 public:
  PrivateBus() {
    FILE* output = ::popen(
        "dbus-daemon --session --fork --address=unix:dir=/tmp --print-address=1 --print-pid=1 2>/dev/null", "r");
    if (!output) return;
    char line[512];
    if (std::fgets(line, sizeof line, output)) address_ = line;
    if (std::fgets(line, sizeof line, output)) pid_ = std::atoi(line);
    ::pclose(output);
    while (!address_.empty() && (address_.back() == '\n' || address_.back() == ' ')) address_.pop_back();
  }
  ~PrivateBus() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool running() const { return !address_.empty() && pid_ > 0; }
  const std::string& address() const { return address_; }
  int pid() const { return pid_; }

 private:
  std::string address_;
  int pid_ = 0;
};

// The stand-in services, on `systemBus` (logind, UPower and the control object) and, when given,
// `sessionBus` (the screen savers).
class DesktopServicesStandIn {
 public:
  struct Options {
    std::string systemBus;
    std::string sessionBus;  // empty: no screen savers
    bool logind = true;
  };

  explicit DesktopServicesStandIn(const Options& options) : process_(processOptions(options)) {}

  // Its names are owned.
  bool ready() {
    return process_.waitForLine([](const std::string& line) { return line == "ready"; }, std::chrono::seconds(10))
        .has_value();
  }
  // Waits for a line that starts with `prefix`, from line `from` on; its index.
  std::optional<std::size_t> waitFor(const std::string& prefix, std::chrono::milliseconds limit = std::chrono::seconds(10),
                                     std::size_t from = 0) {
    return process_.waitForLine([&](const std::string& line) { return line.rfind(prefix, 0) == 0; }, limit, from);
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> texts;
    for (const auto& line : process_.lines()) texts.push_back(line.text);
    return texts;
  }
  std::size_t lineCount() const { return process_.lineCount(); }
  std::string transcript() const { return process_.transcript(); }

 private:
  static ChildProcess::Options processOptions(const Options& options) {
    ChildProcess::Options child;
    child.arguments = {"/usr/bin/python3", std::string(TESSLINE_TEST_SUPPORT_DIR) + "/stand-in-desktop-services.py",
                       "--system", options.systemBus};
    if (!options.sessionBus.empty()) {
      child.arguments.insert(child.arguments.end(), {"--session", options.sessionBus, "--screen-saver"});
    }
    if (!options.logind) child.arguments.push_back("--no-logind");
    child.environment = {"PATH=/usr/bin:/bin", "PYTHONUNBUFFERED=1"};
    child.errorLog = std::filesystem::temp_directory_path() / ("tessline-stand-in-" + std::to_string(::getpid()) + ".log");
    return child;
  }

  ChildProcess process_;
};

}  // namespace tessline::testing
