#pragma once

#include <optional>
#include <string>

#include "platform/Result.h"

namespace tessline::platform::desktop {

// One sharing host per X display and user: a lock file in the user's runtime folder, held
// (flock) for the life of the claim, naming the process that holds it. The kernel lets go when
// the process ends however it ends, so a crashed host never blocks the next one. Main thread.
class DisplayClaim {
 public:
  // Claims `display` (a DISPLAY value; its screen number does not count) for this process. The
  // error, when another process holds it, is the sentence for the user naming that process.
  static Result<DisplayClaim> take(const std::string& display);
  // The process that holds a claim on any display of this user, as its claim file names it ("?"
  // when it names none); none when no claim is held. A process's own claim counts too.
  static std::optional<std::string> anyHolder();

  DisplayClaim(DisplayClaim&& other) noexcept;
  DisplayClaim& operator=(DisplayClaim&& other) noexcept;
  DisplayClaim(const DisplayClaim&) = delete;
  DisplayClaim& operator=(const DisplayClaim&) = delete;
  ~DisplayClaim();

 private:
  explicit DisplayClaim(int descriptor) : descriptor_(descriptor) {}
  int descriptor_ = -1;  // -1: nothing held (no place for the lock: the claim is waived)
};

}  // namespace tessline::platform::desktop
