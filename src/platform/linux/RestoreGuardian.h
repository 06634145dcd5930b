#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tessline::platform::desktop {

// What the host changed on the X server must not outlive the process, also when it dies by
// SIGKILL or a crash, which no destructor sees. The guardian is a small helper process
// (tessline-guardian) started with the first change and holding one end of a socket whose other
// end only this process has. When the socket closes, however the host ended, the guardian puts
// back what is still owed: the desktop size recorded in the display-mode journal, and the spare
// keycodes this process said it borrowed for typing. A host that undid its changes itself has
// cleared the journal and returned its keycodes, so the guardian then does nothing.
//
// Main loop only. Make it before whatever it guards and let it outlive them; its destruction
// closes the socket (the guardian then checks and exits).
class RestoreGuardian {
 public:
  // `program` empty: tessline-guardian beside this process's own executable, or where the
  // install put it (libexec/tessline beside the bin folder).
  explicit RestoreGuardian(std::string program = {});
  // The guardian of the program at `self`: beside it in the build tree, else where the install
  // puts it from the folder of `self` (bin/../libexec/tessline under the same prefix).
  static std::string programFor(const std::filesystem::path& self);
  ~RestoreGuardian();
  RestoreGuardian(const RestoreGuardian&) = delete;
  RestoreGuardian& operator=(const RestoreGuardian&) = delete;

  // Starts the guardian unless it runs. False when it cannot be started; the caller goes on (the
  // journal still lets the next start put a desktop size back).
  bool ensureRunning();
  // The spare keycodes borrowed now (empty: all returned). Starts the guardian when one is.
  void setBorrowedKeys(const std::vector<unsigned>& keycodes);

  // The guardian's process, or -1 when none was started.
  pid_t pid() const { return pid_; }

 private:
  void say(const std::string& line);

  std::string program_;
  int socket_ = -1;  // our end; the guardian's end is its standard input
  pid_t pid_ = -1;
  std::vector<unsigned> borrowed_;
};

}  // namespace tessline::platform::desktop
