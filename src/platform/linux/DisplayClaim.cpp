/*
 * Keeps two processes of one user from claiming the same X display, using an flock on a file per
 * display. The display name is reduced to a key, the key names a file in a private folder, and the
 * open descriptor carries the lock until the claim is destroyed. The number written in the file is
 * for messages; the lock alone decides who holds the display.
 */
#include "platform/linux/DisplayClaim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "texts/Texts.h"

namespace tessline::platform::desktop {

namespace {

// ":0.0", ":0" and "unix:0" name one display; a name may hold slashes (launchd sockets).
std::string displayKey(std::string display) {
  // The dot is looked for after the last colon, so dots in a host name stay: "host.example:0.1"
  // becomes "host.example:0".
  if (const auto colon = display.rfind(':'); colon != std::string::npos)
    if (const auto dot = display.find('.', colon); dot != std::string::npos) display.erase(dot);
  if (display.starts_with("unix:")) display.erase(0, 4);
  for (char& c : display)
    if (c == '/') c = '_';
  return display;
}

// A folder only this user can write: $XDG_RUNTIME_DIR, else a folder of ours under /tmp.
std::string lockFolder() {
  struct stat info {};
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
    if (lstat(runtime, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid()) return runtime;
  const std::string folder = "/tmp/tessline-" + std::to_string(getuid());
  // The result is ignored because the folder may exist already. The check that follows decides:
  // lstat does not follow a link, and the folder must be ours and closed to group and others.
  mkdir(folder.c_str(), 0700);
  if (lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid() &&
      (info.st_mode & 0077) == 0)
    return folder;
  return {};
}

constexpr std::string_view claimPrefix = "tessline-host-display-";

// Reads from offset 0 without moving the file position. "4711\n" gives "4711"; an empty or
// unreadable file gives "?", so the result is never empty.
std::string holderNamedIn(int descriptor) {
  char buffer[32] = {};
  const ssize_t length = pread(descriptor, buffer, sizeof buffer - 1, 0);
  std::string holder = length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
  while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
  return holder.empty() ? std::string("?") : holder;
}

}  // namespace

std::optional<std::string> DisplayClaim::anyHolder() {
  const std::string folder = lockFolder();
  if (folder.empty()) return std::nullopt;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(claimPrefix) || !name.ends_with(".lock")) continue;
    const int descriptor = open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) continue;
    // A shared lock is refused only while a holder keeps its exclusive one.
    const bool held = flock(descriptor, LOCK_SH | LOCK_NB) != 0;
    std::optional<std::string> holder;
    if (held) holder = holderNamedIn(descriptor);
    // Closing also drops the shared lock this probe took on a file nobody held.
    close(descriptor);
    if (holder) return holder;
  }
  return std::nullopt;
}

Result<DisplayClaim> DisplayClaim::take(const std::string& display) {
  const std::string folder = lockFolder();
  if (folder.empty()) return DisplayClaim(-1);
  const std::string path = folder + "/" + std::string(claimPrefix) + displayKey(display) + ".lock";
  // O_TRUNC is left out because the file is opened before the lock is won, and truncating here
  // would wipe the holder's number. O_CLOEXEC keeps a program started later from inheriting the
  // lock.
  const int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (descriptor < 0) return DisplayClaim(-1);
  if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    const std::string holder = holderNamedIn(descriptor);
    close(descriptor);
    return Error{std::string(texts::displayClaimedBefore) + display + std::string(texts::displayClaimedMiddle) +
                 holder + std::string(texts::displayClaimedAfter)};
  }
  const std::string pid = std::to_string(getpid()) + "\n";
  // Emptied first, or a shorter number would leave a tail: "678\n" over "12345\n" reads
  // "678\n5\n". A failure here does not cost the claim.
  if (ftruncate(descriptor, 0) == 0) {
    [[maybe_unused]] const ssize_t written = pwrite(descriptor, pid.data(), pid.size(), 0);
  }
  return DisplayClaim(descriptor);
}

DisplayClaim::DisplayClaim(DisplayClaim&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

DisplayClaim& DisplayClaim::operator=(DisplayClaim&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

// Closing releases the lock but leaves the file, so later claimants lock the same one.
DisplayClaim::~DisplayClaim() {
  if (descriptor_ >= 0) close(descriptor_);
}

}  // namespace tessline::platform::desktop
