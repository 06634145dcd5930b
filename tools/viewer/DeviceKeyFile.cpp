#include "DeviceKeyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tessline::viewer {

Result<pairing::DeviceKey> makeDeviceKey() {
  std::optional<pairing::DeviceKey> key = pairing::DeviceKey::generate();
  if (!key) return Error{"Cannot make a device key."};
  return std::move(*key);
}

Result<pairing::DeviceKey> loadDeviceKey(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return Error{"Cannot read the device key " + path + "."};
  std::ostringstream text;
  text << file.rdbuf();
  std::optional<pairing::DeviceKey> key = pairing::DeviceKey::fromPem(text.str());
  if (!key) return Error{path + " holds no P-256 device key."};
  return std::move(*key);
}

Result<pairing::DeviceKey> loadOrMakeDeviceKey(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return loadDeviceKey(path);
    return Error{"Cannot make the device key " + path + ": " + std::strerror(errno)};
  }
  std::optional<pairing::DeviceKey> key = pairing::DeviceKey::generate();
  const std::string pem = key ? key->pem() : std::string();
  bool written = key && !pem.empty() && fchmod(fd, 0600) == 0;
  for (std::size_t at = 0; written && at < pem.size();) {
    const ssize_t n = write(fd, pem.data() + at, pem.size() - at);
    if (n <= 0) written = false;
    else at += static_cast<std::size_t>(n);
  }
  if (close(fd) != 0) written = false;
  if (!written) {
    unlink(path.c_str());
    return Error{"Cannot write the device key " + path + "."};
  }
  return std::move(*key);
}

}  // namespace tessline::viewer
