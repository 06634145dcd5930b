#include "platform/linux/StateJournal.h"

#include <cstdio>

#include "platform/linux/RestoreGuardian.h"

namespace tessline::platform::desktop {

namespace {

// Far more than any entry needs: a larger file is not one of ours.
constexpr std::size_t kMaximumSize = 4096;

}  // namespace

void StateJournalFile::clear() {
  if (!path_.empty()) std::remove(path_.c_str());
}

bool StateJournalFile::replace(const StateLines& lines) {
  if (path_.empty() || !lines.fit()) return false;
  if (guardian_) guardian_->ensureRunning();
  return writeStateFile(path_, lines.content());
}

std::optional<StateFields> StateJournalFile::fields(const char* header) const {
  if (path_.empty()) return std::nullopt;
  const std::optional<std::string> content = readStateFile(path_, kMaximumSize);
  if (!content) return std::nullopt;
  return parseStateFields(*content, header);
}

}  // namespace tessline::platform::desktop
