#pragma once

// A Secret Service of the test's own: a private session bus and gnome-keyring-daemon on it, with
// a home and a run-time directory in a fresh temporary folder, so that no real keyring is ever
// touched. The keyring starts unlocked with a password of its own; `lock` locks its collection
// (unlocking again would need a prompt, so a test locks last), `stopKeyring` leaves the bus
// without a Secret Service (the bus starts nothing by activation). Header-only.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PrivateBusDaemon.h"

namespace tessline::testing {

class PrivateSecretService {
 public:
  PrivateSecretService() = default;
  PrivateSecretService(const PrivateSecretService&) = delete;
  PrivateSecretService& operator=(const PrivateSecretService&) = delete;
  ~PrivateSecretService() {
    stopKeyring();
    stopChild(bus_);
    std::error_code ignored;
    if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
  }

  // Starts both daemons; the reason on failure.
  std::optional<std::string> start() {
    using namespace std::chrono_literals;
    char pattern[] = "/tmp/tessline-secrets-XXXXXX";
    if (!mkdtemp(pattern)) return "no temporary folder";
    directory_ = pattern;
    std::filesystem::create_directories(directory_ / "home");
    std::filesystem::create_directories(directory_ / "run");
    std::filesystem::permissions(directory_ / "run", std::filesystem::perms::owner_all);
    const std::string socket = (directory_ / "bus").string();
    busAddress_ = "unix:path=" + socket;

    // No service directories (see writeBusConfiguration): a keyring that is stopped stays stopped.
    const auto configuration = writeBusConfiguration(directory_, "session", busAddress_);
    bus_ = spawn({"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + configuration.string()},
                 nullptr);
    for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(10ms);
    if (!std::filesystem::exists(socket)) return "the private session bus did not start";

    // The password arrives on standard input; the keyring reads it up to the end of the input.
    keyring_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, "tessline-test");
    for (int i = 0; i < 200; ++i) {
      if (busCall("org.freedesktop.Secret.Service.ReadAlias string:default").find("collection/") != std::string::npos)
        return std::nullopt;
      std::this_thread::sleep_for(25ms);
    }
    return "gnome-keyring-daemon did not offer its default collection";
  }

  // Locks the default collection, as the desktop does when the screen locks.
  bool lock() {
    return busCall("org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login")
               .find("collection/login") != std::string::npos;
  }

  void stopKeyring() { stopChild(keyring_); }

  const std::string& busAddress() const { return busAddress_; }
  // What a program needs to use this keyring and nothing of the real user's.
  std::vector<std::string> environment() const {
    return {"HOME=" + (directory_ / "home").string(), "XDG_RUNTIME_DIR=" + (directory_ / "run").string(),
            "DBUS_SESSION_BUS_ADDRESS=" + busAddress_};
  }

  // A Secret Service method call through dbus-send; its printed reply.
  std::string busCall(const std::string& methodAndArguments) const {
    const std::string command = "DBUS_SESSION_BUS_ADDRESS=" + busAddress_ +
                                " dbus-send --session --print-reply --dest=org.freedesktop.secrets "
                                "/org/freedesktop/secrets " +
                                methodAndArguments + " 2>&1";
    return commandOutput(command);
  }

 private:
  pid_t spawn(const std::vector<std::string>& arguments, const char* input) {
    std::vector<std::string> environment = this->environment();
    environment.push_back("PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
    std::vector<char*> argv, envp;
    std::vector<std::string> args = arguments;
    for (auto& argument : args) argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(fds[0], 0);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execvpe(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(fds[0]);
    if (input) {
      const std::string text(input);
      if (write(fds[1], text.data(), text.size()) < 0) {
      }
    }
    close(fds[1]);
    return pid;
  }

  std::filesystem::path directory_;
  std::string busAddress_;
  pid_t bus_ = -1;
  pid_t keyring_ = -1;
};

}  // namespace tessline::testing
