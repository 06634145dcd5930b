/*
 * Finds a name for the computer: the pretty name from machine-info when it is set and not empty,
 * otherwise the kernel's host name, or nullopt.
 */
#include "platform/linux/LinuxSystemInfo.h"

#include <limits.h>
#include <unistd.h>

#include <fstream>

namespace tessline::platform::desktop {

namespace {

// PRETTY_HOSTNAME= of an environment-style file, unquoted; empty when absent.
std::string prettyHostName(const char* path) {
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    constexpr std::string_view key = "PRETTY_HOSTNAME=";
    if (!line.starts_with(key)) continue;
    std::string value = line.substr(key.size());
    // The length check keeps a lone quote from counting as both ends; "My PC" in quotes becomes My
    // PC.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return {};
}

}  // namespace

std::optional<std::string> LinuxSystemInfo::computerName() const {
  if (std::string pretty = prettyHostName("/etc/machine-info"); !pretty.empty()) return pretty;
  // Zeroed and one byte longer than gethostname may fill, so the name is always terminated.
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::nullopt;
  return std::string(name);
}

}  // namespace tessline::platform::desktop
