#pragma once

// One program that an end-to-end test or bench runs: started with exactly the environment given,
// optionally inside a network namespace, its standard output read line by line (each line with
// the moment it arrived) and its error output kept in a file. Header-only; tests and the bench
// share it.
//
// The child is killed when the thread that started it ends (PR_SET_PDEATHSIG), so a test that
// dies leaves no host behind; the destructor ends it (SIGTERM, then SIGKILL) and reaps it.
// All members may be called from the thread that made the object; the line list is filled by a
// reader thread of its own.

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tessline::testing {

class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;

  struct Line {
    Clock::time_point at;
    std::string text;
  };

  struct Options {
    std::vector<std::string> arguments;    // arguments[0] is the program's path
    std::vector<std::string> environment;  // the child's whole environment
    std::string networkNamespace;          // a name under /run/netns; empty: ours
    std::filesystem::path errorLog;        // standard error goes here; empty: /dev/null
    std::string input;                     // standard input holds this, then ends (small texts)
    // Standard input is a terminal of its own (a pseudo-terminal) instead, typed on with `type`.
    bool terminal = false;
  };

  explicit ChildProcess(Options options) : options_(std::move(options)) { start(); }

  ~ChildProcess() {
    stop();
    quitReader_ = true;
    if (reader_.joinable()) reader_.join();
    if (output_ >= 0) close(output_);
    if (terminal_ >= 0) close(terminal_);
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  Clock::time_point startedAt() const { return startedAt_; }

  // The index of the first line at or after `from` that `matches`; none when `limit` passes or
  // the output ends first.
  std::optional<std::size_t> waitForLine(const std::function<bool(const std::string&)>& matches,
                                         Clock::duration limit, std::size_t from = 0) {
    const auto deadline = Clock::now() + limit;
    std::unique_lock lock(mutex_);
    for (std::size_t i = from;;) {
      for (; i < lines_.size(); ++i)
        if (matches(lines_[i].text)) return i;
      if (outputEnded_) return std::nullopt;
      if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && i == lines_.size()) return std::nullopt;
    }
  }

  std::vector<Line> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  std::size_t lineCount() const {
    std::lock_guard lock(mutex_);
    return lines_.size();
  }

  // The child's wait status once it has exited; none while it still runs after `limit`. Once it
  // has exited, its last lines are in `lines()` too: the reader may still hold them when the exit
  // is seen, so this waits a moment for the output to end (a grandchild may keep it open).
  std::optional<int> waitExit(Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (!status_) {
      if (pid_ <= 0) return std::nullopt;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        exitedAt_ = Clock::now();
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(1), [this] { return outputEnded_; });
        break;
      }
      if (Clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
  }

  // When waitExit first saw the child gone.
  std::optional<Clock::time_point> exitedAt() const { return exitedAt_; }

  void signal(int number) {
    if (pid_ > 0 && !status_) kill(pid_, number);
  }

  // Types `text` on the child's terminal (Options::terminal), as a person at it would.
  bool type(const std::string& text) {
    return terminal_ >= 0 && ::write(terminal_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

  // Ends the child if it still runs: SIGTERM, then SIGKILL after two seconds.
  void stop() {
    if (pid_ <= 0 || status_) return;
    kill(pid_, SIGTERM);
    if (waitExit(std::chrono::seconds(2))) return;
    kill(pid_, SIGKILL);
    waitExit(std::chrono::seconds(10));
  }

  // What the child wrote to standard error so far.
  std::string errorOutput() const {
    if (options_.errorLog.empty()) return {};
    std::ifstream file(options_.errorLog);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  // Everything it said, for a failure message.
  std::string transcript() const {
    std::string text;
    for (const auto& line : lines()) text += "  " + line.text + "\n";
    const std::string errors = errorOutput();
    if (!errors.empty()) text += "  (standard error)\n" + errors;
    return text;
  }

 private:
  void start() {
    if (options_.arguments.empty()) return;
    // Everything the child needs is made before fork: after it only system calls are safe.
    std::vector<char*> argv, envp;
    for (auto& argument : options_.arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (auto& entry : options_.environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string namespacePath =
        options_.networkNamespace.empty() ? std::string() : "/run/netns/" + options_.networkNamespace;
    const std::string errorPath = options_.errorLog.empty() ? "/dev/null" : options_.errorLog.string();

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    // The input waits in a pipe of its own, which holds far more than any text given here.
    int inputPipe[2] = {-1, -1};
    if (!options_.input.empty()) {
      if (pipe2(inputPipe, O_CLOEXEC) != 0) return;
      const ssize_t written = ::write(inputPipe[1], options_.input.data(), options_.input.size());
      close(inputPipe[1]);
      if (written != static_cast<ssize_t>(options_.input.size())) return;
    }
    std::string terminalPath;
    if (options_.terminal) {
      terminal_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (terminal_ < 0 || grantpt(terminal_) != 0 || unlockpt(terminal_) != 0) return;
      const char* name = ptsname(terminal_);
      if (!name) return;
      terminalPath = name;
    }
    const pid_t parent = getpid();
    startedAt_ = Clock::now();
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(126);
      if (!namespacePath.empty()) {
        const int ns = open(namespacePath.c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) _exit(125);
      }
      const int input = !terminalPath.empty()  ? open(terminalPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)
                        : inputPipe[0] >= 0    ? inputPipe[0]
                                               : open("/dev/null", O_RDONLY | O_CLOEXEC);
      const int errors = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (input < 0 || errors < 0) _exit(124);
      dup2(input, 0);
      dup2(fds[1], 1);
      dup2(errors, 2);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(fds[1]);
    if (inputPipe[0] >= 0) close(inputPipe[0]);
    if (pid_ < 0) {
      close(fds[0]);
      return;
    }
    output_ = fds[0];
    reader_ = std::thread([this] { read(); });
  }

  void read() {
    std::string pending;
    char buffer[4096];
    for (;;) {
      pollfd waiting{output_, POLLIN, 0};
      const int ready = poll(&waiting, 1, 100);
      if (ready == 0) {
        if (quitReader_) break;
        continue;
      }
      if (ready < 0 && errno == EINTR) continue;
      const ssize_t n = ready < 0 ? -1 : ::read(output_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      const auto now = Clock::now();
      pending.append(buffer, static_cast<std::size_t>(n));
      std::lock_guard lock(mutex_);
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        lines_.push_back({now, pending.substr(0, end)});
        pending.erase(0, end + 1);
      }
      changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    if (!pending.empty()) lines_.push_back({Clock::now(), pending});
    outputEnded_ = true;
    changed_.notify_all();
  }

  Options options_;
  pid_t pid_ = -1;
  Clock::time_point startedAt_;
  std::optional<int> status_;
  std::optional<Clock::time_point> exitedAt_;
  int output_ = -1;
  int terminal_ = -1;  // the pseudo-terminal's controlling side
  std::thread reader_;
  std::atomic<bool> quitReader_{false};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Line> lines_;
  bool outputEnded_ = false;
};

}  // namespace tessline::testing
