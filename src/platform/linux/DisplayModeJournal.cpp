/*
 * Turns a display-mode entry into named state lines and back. The names tie the two directions
 * together: each field `write` adds is looked up by `read` under the same name, and the entry is
 * all or nothing.
 */
#include "platform/linux/DisplayModeJournal.h"

namespace tessline::platform::desktop {

// A new field needs its line here and its reader in `read`. Renaming one on both sides still makes
// `read` refuse entries that were written under the old name.
void DisplayModeJournalFormat::write(const Entry& entry, StateLines& lines) {
  lines.add("xDisplay", entry.xDisplay);
  lines.add("output", entry.output);
  lines.add("identity", entry.identity);
  lines.add("originalMode", entry.originalMode);
  lines.add("originalWidth", entry.originalWidth);
  lines.add("originalHeight", entry.originalHeight);
  lines.add("x", entry.x);
  lines.add("y", entry.y);
  lines.add("rotation", entry.rotation);
  lines.add("screenWidth", entry.screenWidth);
  lines.add("screenHeight", entry.screenHeight);
  lines.add("screenMmWidth", entry.screenMmWidth);
  lines.add("screenMmHeight", entry.screenMmHeight);
  lines.add("appliedMode", entry.appliedMode);
  lines.add("appliedWidth", entry.appliedWidth);
  lines.add("appliedHeight", entry.appliedHeight);
}

// The caller gets a full entry or none, never one in which a field silently kept its default of 0,
// which could pass for a real position or size.
std::optional<DisplayModeJournalFormat::Entry> DisplayModeJournalFormat::read(const StateFields& fields) {
  Entry entry;
  // The chain stops at the first reader that returns false, leaving `entry` partly filled. If only
  // `appliedHeight` fails, the fifteen fields read before it are dropped too.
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

}  // namespace tessline::platform::desktop
