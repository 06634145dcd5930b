#include "platform/linux/MutterDisplayJournal.h"

#include <charconv>

namespace tessline::platform::desktop {

namespace {

// Enough digits to read back the very double Mutter gave, as printf's %.17g writes them in the C
// locale, which is what the file has always held. Not printf itself: the Qt application takes the
// user's locale, where a decimal comma would make the entry unreadable.
std::string scaleText(double scale) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, scale, std::chars_format::general, 17).ptr;
  return std::string(text, end);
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
