/*
 * Builds the path of a small text file in the user's state folder, replaces the file through a
 * sibling, reads it back under a size cap and splits it into fields. A reader hands
 * readStateFile's text to parseStateFields and then picks values out of the map. Failed steps show
 * as false, no value or an empty path.
 */
#include "platform/linux/StateFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tessline::platform::desktop {

std::string stateFilePath(const std::string& name) {
  // A relative path is passed over like an unset one, as it would depend on the working directory.
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && state[0] == '/') return std::string(state) + "/tessline/" + name;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.local/state/tessline/" + name;
  return {};
}

bool writeStateFile(const std::string& path, const std::string& content) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  if (error) return false;
  const std::string temporary = path + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  // The call stands before `&& written` so that it runs even after a failed step; otherwise a
  // short write would leave the descriptor open.
  written = ::fsync(fd) == 0 && written;
  written = ::close(fd) == 0 && written;
  if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

std::optional<std::string> readStateFile(const std::string& path, std::size_t maximumSize) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // One byte of room beyond the limit tells a file that just fits from one too large: with 4096, a
  // 4097th byte read means refusal.
  std::string content(maximumSize + 1, '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  content.resize(static_cast<std::size_t>(in.gcount()));
  if (content.size() > maximumSize) return std::nullopt;
  return content;
}

std::optional<StateFields> parseStateFields(const std::string& content, const std::string& header) {
  std::istringstream lines(content);
  std::string line;
  if (!std::getline(lines, line) || line != header) return std::nullopt;
  StateFields fields;
  while (std::getline(lines, line)) {
    const auto equals = line.find('=');
    if (equals == std::string::npos) return std::nullopt;
    // Cut at the first '=', so "a=b=c" gives key "a" and value "b=c". A repeated key keeps its
    // last value.
    fields[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return fields;
}

bool readStateText(const StateFields& fields, const char* key, std::string& out) {
  const auto found = fields.find(key);
  if (found == fields.end() || found->second.empty()) return false;
  out = found->second;
  return true;
}

bool fitsStateLine(const std::string& value) { return value.find_first_of("\r\n") == std::string::npos; }

}  // namespace tessline::platform::desktop
