#pragma once

#include <optional>
#include <utility>

namespace tessline::platform::desktop {

// A display's mode change that owes the original back: `entry` (the original and the mode applied
// now) goes into the journal before `change` runs, since without the record a crash would leave
// the change behind — no record, no change. When either fails the journal is put back as it was.
// `owed` is what the display owed before (none: this is its first change) and becomes `entry` once
// the change is made. The same for every kind of desktop's journal.
template <typename Journal, typename Change>
bool changeOwingOriginal(Journal& journal, std::optional<typename Journal::Entry>& owed,
                         const typename Journal::Entry& entry, Change&& change) {
  const bool first = !owed;
  if (!journal.record(entry)) {
    if (!first) journal.record(*owed);
    return false;
  }
  if (!std::forward<Change>(change)()) {
    if (first) {
      journal.clear();
    } else {
      journal.record(*owed);
    }
    return false;
  }
  owed = entry;
  return true;
}

}  // namespace tessline::platform::desktop
