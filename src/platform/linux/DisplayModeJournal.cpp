#include "platform/linux/DisplayModeJournal.h"

#include "platform/linux/RestoreGuardian.h"
#include "platform/linux/StateFile.h"

#include <sstream>

namespace tessline::platform::desktop {

namespace {

constexpr const char* kHeader = "tessline display-mode 1";
constexpr std::size_t kMaximumSize = 4096;

}  // namespace

std::string DisplayModeJournal::defaultPath() { return stateFilePath("display-mode"); }

bool DisplayModeJournal::record(const Entry& entry) {
  if (path_.empty() || !fitsStateLine(entry.xDisplay) || !fitsStateLine(entry.output) ||
      !fitsStateLine(entry.identity)) {
    return false;
  }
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
  return writeStateFile(path_, out.str());
}

std::optional<DisplayModeJournal::Entry> DisplayModeJournal::read() const {
  if (path_.empty()) return std::nullopt;
  const auto content = readStateFile(path_, kMaximumSize);
  if (!content) return std::nullopt;
  const auto parsed = parseStateFields(*content, kHeader);
  if (!parsed) return std::nullopt;
  const auto& fields = *parsed;
  Entry entry;
  const bool complete = readStateText(fields, "xDisplay", entry.xDisplay) && readStateText(fields, "output", entry.output) &&
                        readStateText(fields, "identity", entry.identity) &&
                        readStateField(fields, "originalMode", entry.originalMode) &&
                        readStateField(fields, "originalWidth", entry.originalWidth) &&
                        readStateField(fields, "originalHeight", entry.originalHeight) && readStateField(fields, "x", entry.x) &&
                        readStateField(fields, "y", entry.y) && readStateField(fields, "rotation", entry.rotation) &&
                        readStateField(fields, "screenWidth", entry.screenWidth) &&
                        readStateField(fields, "screenHeight", entry.screenHeight) &&
                        readStateField(fields, "screenMmWidth", entry.screenMmWidth) &&
                        readStateField(fields, "screenMmHeight", entry.screenMmHeight) &&
                        readStateField(fields, "appliedMode", entry.appliedMode) &&
                        readStateField(fields, "appliedWidth", entry.appliedWidth) &&
                        readStateField(fields, "appliedHeight", entry.appliedHeight);
  if (!complete) return std::nullopt;
  return entry;
}

void DisplayModeJournal::clear() {
  if (!path_.empty()) std::remove(path_.c_str());
}

}  // namespace tessline::platform::desktop
