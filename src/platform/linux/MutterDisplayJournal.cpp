#include "platform/linux/MutterDisplayJournal.h"

#include <cstdio>

#include "platform/linux/RestoreGuardian.h"
#include "platform/linux/StateFile.h"

namespace tessline::platform::desktop {

namespace {

constexpr const char* kHeader = "tessline mutter-display 1";
constexpr std::size_t kMaximumSize = 4096;

std::string scaleText(double scale) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", scale);
  return text;
}

}  // namespace

std::string MutterDisplayJournal::defaultPath() { return stateFilePath("mutter-display"); }

bool MutterDisplayJournal::record(const Entry& entry) {
  if (path_.empty() || !fitsStateLine(entry.connector) || !fitsStateLine(entry.identity) ||
      !fitsStateLine(entry.originalMode) || !fitsStateLine(entry.appliedMode)) {
    return false;
  }
  if (guardian_) guardian_->ensureRunning();
  const std::string content = std::string(kHeader) + "\n" + "connector=" + entry.connector + "\n" +
                              "identity=" + entry.identity + "\n" + "originalMode=" + entry.originalMode + "\n" +
                              "originalScale=" + scaleText(entry.originalScale) + "\n" +
                              "appliedMode=" + entry.appliedMode + "\n";
  return writeStateFile(path_, content);
}

std::optional<MutterDisplayJournal::Entry> MutterDisplayJournal::read() const {
  if (path_.empty()) return std::nullopt;
  const auto content = readStateFile(path_, kMaximumSize);
  if (!content) return std::nullopt;
  const auto fields = parseStateFields(*content, kHeader);
  if (!fields) return std::nullopt;
  Entry entry;
  const bool complete = readStateText(*fields, "connector", entry.connector) &&
                        readStateText(*fields, "identity", entry.identity) &&
                        readStateText(*fields, "originalMode", entry.originalMode) &&
                        readStateField(*fields, "originalScale", entry.originalScale) &&
                        readStateText(*fields, "appliedMode", entry.appliedMode);
  if (!complete || !(entry.originalScale > 0)) return std::nullopt;
  return entry;
}

void MutterDisplayJournal::clear() {
  if (!path_.empty()) std::remove(path_.c_str());
}

}  // namespace tessline::platform::desktop
