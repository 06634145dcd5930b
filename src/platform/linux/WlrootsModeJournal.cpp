#include "platform/linux/WlrootsModeJournal.h"

#include <cstdio>
#include <sstream>

#include "platform/linux/RestoreGuardian.h"
#include "platform/linux/StateFile.h"

namespace tessline::platform::desktop {

namespace {

constexpr const char* kHeader = "tessline wlroots-display-mode 1";
constexpr std::size_t kMaximumSize = 4096;

}  // namespace

std::string WlrootsModeJournal::defaultPath() { return stateFilePath("wlroots-display-mode"); }

bool WlrootsModeJournal::record(const Entry& entry) {
  if (path_.empty() || !fitsStateLine(entry.waylandDisplay) || !fitsStateLine(entry.output) ||
      !fitsStateLine(entry.identity)) {
    return false;
  }
  if (guardian_) guardian_->ensureRunning();
  std::ostringstream out;
  out << kHeader << '\n'
      << "waylandDisplay=" << entry.waylandDisplay << '\n'
      << "output=" << entry.output << '\n'
      << "identity=" << entry.identity << '\n'
      << "originalCustom=" << (entry.originalCustom ? 1 : 0) << '\n'
      << "originalWidth=" << entry.originalWidth << '\n'
      << "originalHeight=" << entry.originalHeight << '\n'
      << "originalRefresh=" << entry.originalRefresh << '\n'
      << "appliedWidth=" << entry.appliedWidth << '\n'
      << "appliedHeight=" << entry.appliedHeight << '\n';
  return writeStateFile(path_, out.str());
}

std::optional<WlrootsModeJournal::Entry> WlrootsModeJournal::read() const {
  if (path_.empty()) return std::nullopt;
  const auto content = readStateFile(path_, kMaximumSize);
  if (!content) return std::nullopt;
  const auto fields = parseStateFields(*content, kHeader);
  if (!fields) return std::nullopt;
  Entry entry;
  int custom = 0;
  const bool complete = readStateText(*fields, "waylandDisplay", entry.waylandDisplay) &&
                        readStateText(*fields, "output", entry.output) &&
                        readStateText(*fields, "identity", entry.identity) &&
                        readStateField(*fields, "originalCustom", custom) && (custom == 0 || custom == 1) &&
                        readStateField(*fields, "originalWidth", entry.originalWidth) &&
                        readStateField(*fields, "originalHeight", entry.originalHeight) &&
                        readStateField(*fields, "originalRefresh", entry.originalRefresh) &&
                        readStateField(*fields, "appliedWidth", entry.appliedWidth) &&
                        readStateField(*fields, "appliedHeight", entry.appliedHeight);
  if (!complete || entry.originalWidth <= 0 || entry.originalHeight <= 0) return std::nullopt;
  entry.originalCustom = custom == 1;
  return entry;
}

void WlrootsModeJournal::clear() {
  if (!path_.empty()) std::remove(path_.c_str());
}

}  // namespace tessline::platform::desktop
