/*
 * Stores one display configuration as a header line followed by key=value lines, and reads it back
 * strictly. Writing goes through a temporary file that is synced and renamed over the old one.
 * Reading gives a whole entry or none: a wrong header, a line without an equals sign, or a missing
 * or malformed field rejects the file. The key names in record and read must stay in step.
 */
#include "platform/linux/DisplayModeJournal.h"

#include "platform/linux/RestoreGuardian.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace tessline::platform::desktop {

namespace {

// Compared exactly on reading, so changing this text makes files written earlier read as no entry.
constexpr const char* kHeader = "tessline display-mode 1";
constexpr std::size_t kMaximumSize = 4096;

// The whole value must be a number that fits the field's type. "-1920px" stops before the p and
// fails, and a minus sign fails for an unsigned field. On failure `out` may already have been
// changed, so callers must discard it.
template <class T>
bool parse(const std::map<std::string, std::string>& fields, const char* key, T& out) {
  const auto found = fields.find(key);
  if (found == fields.end()) return false;
  const std::string& text = found->second;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

bool text(const std::map<std::string, std::string>& fields, const char* key, std::string& out) {
  const auto found = fields.find(key);
  if (found == fields.end() || found->second.empty()) return false;
  out = found->second;
  return true;
}

// A line break inside a value would start a new line in the file and could pass for another field.
bool oneLine(const std::string& value) { return value.find_first_of("\r\n") == std::string::npos; }

}  // namespace

std::string DisplayModeJournal::defaultPath() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // A relative path is passed over, as is an empty one, since it would depend on the working
  // directory.
  if (state && state[0] == '/') return std::string(state) + "/tessline/display-mode";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.local/state/tessline/display-mode";
  return {};
}

bool DisplayModeJournal::record(const Entry& entry) {
  if (path_.empty() || !oneLine(entry.xDisplay) || !oneLine(entry.output) || !oneLine(entry.identity)) return false;
  // Comes before the write, so the guardian has been asked for by the time the caller learns it
  // may change the mode.
  if (guardian_) guardian_->ensureRunning();
  std::ostringstream out;
  out << kHeader << '\n'
      << "xDisplay=" << entry.xDisplay << '\n'
      << "output=" << entry.output << '\n'
      << "identity=" << entry.identity << '\n'
      << "originalMode=" << entry.originalMode << '\n'
      << "originalWidth=" << entry.originalWidth << '\n'
      << "originalHeight=" << entry.originalHeight << '\n'
      << "x=" << entry.x << '\n'
      << "y=" << entry.y << '\n'
      << "rotation=" << entry.rotation << '\n'
      << "screenWidth=" << entry.screenWidth << '\n'
      << "screenHeight=" << entry.screenHeight << '\n'
      << "screenMmWidth=" << entry.screenMmWidth << '\n'
      << "screenMmHeight=" << entry.screenMmHeight << '\n'
      << "appliedMode=" << entry.appliedMode << '\n'
      << "appliedWidth=" << entry.appliedWidth << '\n'
      << "appliedHeight=" << entry.appliedHeight << '\n';
  const std::string content = out.str();

  std::error_code error;
  const std::filesystem::path target(path_);
  std::filesystem::create_directories(target.parent_path(), error);
  if (error) return false;
  // Written beside the target and renamed over it, so a crash leaves the old entry or the new.
  const std::string temporary = path_ + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // A short write counts as a failure, so a cut-off entry never replaces a whole one.
  bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  // The call stands before && so that it runs even after a failed write; the same order below
  // makes sure the descriptor is closed. Syncing before the rename puts the content on disk before
  // the name points to it.
  written = ::fsync(fd) == 0 && written;
  written = ::close(fd) == 0 && written;
  if (!written || std::rename(temporary.c_str(), path_.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

std::optional<DisplayModeJournal::Entry> DisplayModeJournal::read() const {
  if (path_.empty()) return std::nullopt;
  std::ifstream in(path_, std::ios::binary);
  if (!in) return std::nullopt;
  // One byte more than allowed, so that an oversized file shows itself: 4096 bytes are accepted,
  // while 4097 or more fill the buffer and are refused.
  std::string content(kMaximumSize + 1, '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  content.resize(static_cast<std::size_t>(in.gcount()));
  if (content.size() > kMaximumSize) return std::nullopt;

  std::istringstream lines(content);
  std::string line;
  if (!std::getline(lines, line) || line != kHeader) return std::nullopt;
  std::map<std::string, std::string> fields;
  while (std::getline(lines, line)) {
    const auto equals = line.find('=');
    if (equals == std::string::npos) return std::nullopt;
    // The split is at the first equals sign, so a value may contain more of them. A repeated key
    // keeps its last value, and unknown keys are stored but not looked up.
    fields[line.substr(0, equals)] = line.substr(equals + 1);
  }
  Entry entry;
  // Stops at the first bad field, leaving the entry partly filled; it is returned only when all
  // fields were read.
  const bool complete = text(fields, "xDisplay", entry.xDisplay) && text(fields, "output", entry.output) &&
                        text(fields, "identity", entry.identity) &&
                        parse(fields, "originalMode", entry.originalMode) &&
                        parse(fields, "originalWidth", entry.originalWidth) &&
                        parse(fields, "originalHeight", entry.originalHeight) && parse(fields, "x", entry.x) &&
                        parse(fields, "y", entry.y) && parse(fields, "rotation", entry.rotation) &&
                        parse(fields, "screenWidth", entry.screenWidth) &&
                        parse(fields, "screenHeight", entry.screenHeight) &&
                        parse(fields, "screenMmWidth", entry.screenMmWidth) &&
                        parse(fields, "screenMmHeight", entry.screenMmHeight) &&
                        parse(fields, "appliedMode", entry.appliedMode) &&
                        parse(fields, "appliedWidth", entry.appliedWidth) &&
                        parse(fields, "appliedHeight", entry.appliedHeight);
  if (!complete) return std::nullopt;
  return entry;
}

void DisplayModeJournal::clear() {
  // A file that is not there is no error, so clearing twice does no harm.
  if (!path_.empty()) std::remove(path_.c_str());
}

}  // namespace tessline::platform::desktop
