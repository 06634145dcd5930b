#include "platform/linux/MutterDisplayJournal.h"

#include <cstdio>

namespace tessline::platform::desktop {

namespace {

// Enough digits to read back the very double Mutter gave.
std::string scaleText(double scale) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", scale);
  return text;
}

}  // namespace

void MutterDisplayJournalFormat::write(const Entry& entry, StateLines& lines) {
  lines.add("connector", entry.connector);
  lines.add("identity", entry.identity);
  lines.add("originalMode", entry.originalMode);
  lines.add("originalScale", scaleText(entry.originalScale));
  lines.add("appliedMode", entry.appliedMode);
}

std::optional<MutterDisplayJournalFormat::Entry> MutterDisplayJournalFormat::read(const StateFields& fields) {
  Entry entry;
  const bool complete = readStateText(fields, "connector", entry.connector) &&
                        readStateText(fields, "identity", entry.identity) &&
                        readStateText(fields, "originalMode", entry.originalMode) &&
                        readStateField(fields, "originalScale", entry.originalScale) &&
                        readStateText(fields, "appliedMode", entry.appliedMode);
  if (!complete || !(entry.originalScale > 0)) return std::nullopt;
  return entry;
}

}  // namespace tessline::platform::desktop
