/*
 * Creates files that only their owner can use, and reads whole files back.
 */
#include "PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tessline::viewer {

Result<bool> createPrivateFile(const std::string& path, const std::string& contents) {
  // O_EXCL makes the check for an existing file and its creation one step.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    return Error{"Cannot make " + path + ": " + std::strerror(errno)};
  }
  // The umask may have taken bits from the mode given to open.
  bool written = fchmod(fd, 0600) == 0;
  for (std::size_t at = 0; written && at < contents.size();) {
    // write may take only part of the data, so `at` advances by what it took.
    const ssize_t n = write(fd, contents.data() + at, contents.size() - at);
    if (n <= 0) written = false;
    else at += static_cast<std::size_t>(n);
  }
  if (close(fd) != 0) written = false;
  if (!written) {
    // The file was made above, so removing it loses nothing and lets a later run start afresh.
    unlink(path.c_str());
    return Error{"Cannot write " + path + "."};
  }
  return true;
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  // An empty file is not a failure: it gives an empty string.
  if (file.bad()) return std::nullopt;
  return text.str();
}

}  // namespace tessline::viewer
