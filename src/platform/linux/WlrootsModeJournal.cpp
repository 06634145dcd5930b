/*
 * Converts a journal entry to named fields and back; write and read use the same nine names, so
 * renaming one means changing both.
 */
#include "platform/linux/WlrootsModeJournal.h"

namespace tessline::platform::desktop {

void WlrootsModeJournalFormat::write(const Entry& entry, StateLines& lines) {
  lines.add("waylandDisplay", entry.waylandDisplay);
  lines.add("output", entry.output);
  lines.add("identity", entry.identity);
  lines.add("originalCustom", entry.originalCustom ? 1 : 0);
  lines.add("originalWidth", entry.originalWidth);
  lines.add("originalHeight", entry.originalHeight);
  lines.add("originalRefresh", entry.originalRefresh);
  lines.add("appliedWidth", entry.appliedWidth);
  lines.add("appliedHeight", entry.appliedHeight);
}

// Gives an entry only when each field is present and readable; the && chain stops at the first
// that is not, and a partly filled entry is never returned.
std::optional<WlrootsModeJournalFormat::Entry> WlrootsModeJournalFormat::read(const StateFields& fields) {
  Entry entry;
  // Read as a number first, so that a value such as 2 is refused instead of counting as true.
  int custom = 0;
  const bool complete = readStateText(fields, "waylandDisplay", entry.waylandDisplay) &&
                        readStateText(fields, "output", entry.output) &&
                        readStateText(fields, "identity", entry.identity) &&
                        readStateField(fields, "originalCustom", custom) && (custom == 0 || custom == 1) &&
                        readStateField(fields, "originalWidth", entry.originalWidth) &&
                        readStateField(fields, "originalHeight", entry.originalHeight) &&
                        readStateField(fields, "originalRefresh", entry.originalRefresh) &&
                        readStateField(fields, "appliedWidth", entry.appliedWidth) &&
                        readStateField(fields, "appliedHeight", entry.appliedHeight);
  // A width or height of 0 could not be restored. The refresh rate may be 0, which Mode uses when
  // the compositor gives none.
  if (!complete || entry.originalWidth <= 0 || entry.originalHeight <= 0) return std::nullopt;
  entry.originalCustom = custom == 1;
  return entry;
}

}  // namespace tessline::platform::desktop
