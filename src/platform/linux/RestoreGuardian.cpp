#include "platform/linux/RestoreGuardian.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

extern char** environ;

namespace tessline::platform::desktop {

std::string RestoreGuardian::programFor(const std::filesystem::path& self) {
  constexpr const char* name = "tessline-guardian";
  std::error_code error;
  const std::filesystem::path beside = self.parent_path() / name;
  if (std::filesystem::exists(beside, error)) return beside.string();
  // A path from the folder this program runs from, so that an install under any prefix finds it.
  return (self.parent_path() / TESSLINE_GUARDIAN_FROM_BIN).lexically_normal().string();
}

RestoreGuardian::RestoreGuardian(std::string program) : program_(std::move(program)) {
  if (!program_.empty()) return;
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  program_ = error ? std::string("tessline-guardian") : programFor(self);
}

RestoreGuardian::~RestoreGuardian() {
  if (socket_ >= 0) ::close(socket_);
  // The guardian now checks what is owed and exits; it is not waited for, since it may have to
  // outlive us by a moment and nobody reads its status.
}

bool RestoreGuardian::ensureRunning() {
  if (socket_ >= 0) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
    // It died before us (killed on its own): start another.
    ::close(socket_);
    socket_ = -1;
    pid_ = -1;
  }
  int ends[2];
  // Close-on-exec on both: no other child of ours may hold the socket open past our end.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
  // Whoever reads our output sees its end when we end, not when the guardian does.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Not in our process group, so that a Ctrl-C meant for the host does not take the guardian
  // along; and without the signal mask the host's main loop keeps for itself.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  char* argv[] = {program_.data(), nullptr};
  pid_t child = -1;
  const int failed = posix_spawn(&child, program_.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(ends[1]);
  if (failed != 0) {
    ::close(ends[0]);
    return false;
  }
  socket_ = ends[0];
  pid_ = child;
  if (!borrowed_.empty()) setBorrowedKeys(std::exchange(borrowed_, {}));
  return true;
}

void RestoreGuardian::setBorrowedKeys(const std::vector<unsigned>& keycodes) {
  if (keycodes == borrowed_) return;
  borrowed_ = keycodes;
  if (!keycodes.empty() && !ensureRunning()) return;
  std::string line = "keys";
  for (unsigned code : keycodes) line += " " + std::to_string(code);
  say(line);
}

void RestoreGuardian::say(const std::string& line) {
  if (socket_ < 0) return;
  const std::string message = line + "\n";
  // A few bytes at a time into a socket the guardian drains: never blocks in practice, and a
  // guardian that is gone raises no SIGPIPE.
  ::send(socket_, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace tessline::platform::desktop
