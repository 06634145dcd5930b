#pragma once

// A private Xvfb for one test or bench program, so that its windows and pointer moves never
// meet those of other suites sharing the CI display. Header-only: the capture bench uses it too.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace tessline::testing {

class XvfbServer {
 public:
  // Starts `Xvfb -displayfd` with one screen of `size` ("1920x1080x24") and `extra` arguments
  // after the usual ones (so "-extension Composite" takes one away). `name()` is empty when the
  // server could not be started.
  explicit XvfbServer(const std::string& size = "1920x1080x24", std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments = {"Xvfb", "-displayfd", "", "-screen", "0", size, "-nolisten", "tcp",
                                          "-noreset", "+extension", "RANDR", "+extension", "Composite",
                                          "+extension", "DAMAGE", "+extension", "XFIXES", "+extension", "MIT-SHM"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // A test that ends abruptly (a sanitizer's halt, a crash) takes its server with it.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      close(fds[0]);
      if (const int quiet = open("/dev/null", O_WRONLY); quiet >= 0) dup2(quiet, 2);
      arguments[2] = std::to_string(fds[1]);
      std::vector<char*> argv;
      for (std::string& argument : arguments) argv.push_back(argument.data());
      argv.push_back(nullptr);
      execvp("Xvfb", argv.data());
      _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
      close(fds[0]);
      return;
    }
    // Xvfb writes its display number once it accepts connections.
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }

  ~XvfbServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace tessline::testing
