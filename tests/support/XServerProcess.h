#pragma once

// The start and stop that every private X server of the tests shares: the server picks a free
// display itself (-displayfd) and says its number once it accepts connections; it ends with the
// test program, however that ends. Header-only: the bench uses it too.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace tessline::testing {

class XServerProcess {
 public:
  // Runs `arguments` (the program first; the argument "{displayfd}" becomes the descriptor the
  // server writes its number to) with its output discarded. `name()` is empty when the server did
  // not come up within `patience`.
  XServerProcess(std::vector<std::string> arguments, std::chrono::seconds patience) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // A test that ends abruptly (a sanitizer's halt, a crash) takes its server with it.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      close(fds[0]);
      if (const int quiet = open("/dev/null", O_WRONLY); quiet >= 0) {
        dup2(quiet, 1);
        dup2(quiet, 2);
      }
      std::vector<char*> argv;
      const std::string fd = std::to_string(fds[1]);
      for (std::string& argument : arguments) {
        if (argument == "{displayfd}") argument = fd;
        argv.push_back(argument.data());
      }
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
      close(fds[0]);
      return;
    }
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + patience;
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

  // Stops the server: SIGTERM, then SIGKILL after 5 s.
  ~XServerProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 50 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (waitpid(pid_, nullptr, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  XServerProcess(const XServerProcess&) = delete;
  XServerProcess& operator=(const XServerProcess&) = delete;

  // ":N", or empty when the server did not start.
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace tessline::testing
