#pragma once

// A network namespace of the test's own, laid out as a small local network: `lo` up and a veth
// pair with both ends inside, veth-h = 10.77.0.1/24 (the host's side, carrying the default route
// via 10.77.0.2, so that it is the primary network) and veth-v = 10.77.0.2/24 (the viewer's
// side). Host and viewer both run inside it; no packet leaves it. Needs root. Header-only.
//
// Each namespace is named "tessline-<tag>-<pid>-<n>"; the destructor deletes it.
// `removeLeftovers` deletes those of processes that are gone (a run that was killed).

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

namespace tessline::testing {

// Runs `command` through the shell; its exit status and what it printed (both streams).
inline std::pair<int, std::string> runCommand(const std::string& command) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return {-1, "popen failed"};
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  const int status = pclose(pipe);
  return {status, output};
}

class NetworkNamespace {
 public:
  static constexpr const char* hostAddress = "10.77.0.1";
  static constexpr const char* viewerAddress = "10.77.0.2";
  static constexpr const char* hostInterface = "veth-h";

  // None, with the reason in `failure`, when a step fails (nothing is left behind).
  static std::unique_ptr<NetworkNamespace> make(const std::string& tag, std::string& failure) {
    static int counter = 0;
    const std::string name = "tessline-" + tag + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    auto [status, output] = runCommand("ip netns add " + name);
    if (status != 0) {
      failure = "ip netns add " + name + ": " + output;
      return nullptr;
    }
    std::unique_ptr<NetworkNamespace> made(new NetworkNamespace(name));
    for (const char* step : {"link set lo up", "link add veth-h type veth peer name veth-v",
                             "addr add 10.77.0.1/24 dev veth-h", "addr add 10.77.0.2/24 dev veth-v",
                             "link set veth-h up", "link set veth-v up",
                             "route add default via 10.77.0.2 dev veth-h"}) {
      if (auto [stepStatus, stepOutput] = made->ip(step); stepStatus != 0) {
        failure = std::string("ip -n ") + name + " " + step + ": " + stepOutput;
        return nullptr;
      }
    }
    return made;
  }

  ~NetworkNamespace() { runCommand("ip netns del " + name_); }

  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;

  const std::string& name() const { return name_; }

  // `ip -n NAME ARGUMENTS`: its exit status and output.
  std::pair<int, std::string> ip(const std::string& arguments) const {
    return runCommand("ip -n " + name_ + " " + arguments);
  }

  static void removeLeftovers(const std::string& tag) {
    const std::string prefix = "tessline-" + tag + "-";
    DIR* directory = opendir("/run/netns");
    if (!directory) return;
    while (const dirent* entry = readdir(directory)) {
      const std::string name = entry->d_name;
      if (name.rfind(prefix, 0) != 0) continue;
      const pid_t owner = static_cast<pid_t>(std::atol(name.c_str() + prefix.size()));
      if (owner > 0 && owner != getpid() && kill(owner, 0) != 0 && errno == ESRCH)
        runCommand("ip netns del " + name);
    }
    closedir(directory);
  }

 private:
  explicit NetworkNamespace(std::string name) : name_(std::move(name)) {}

  std::string name_;
};

}  // namespace tessline::testing
