#pragma once

#include <optional>
#include <string>

#include "platform/linux/StateJournal.h"

namespace tessline::platform::desktop {

// The one output mode the host owes a wlroots compositor, kept in a file so that it outlives the
// host: the compositor keeps a mode set through output management after its client is gone. As
// with X (DisplayModeJournal), the entry is written before the first change and removed once it
// is undone; what a host that ended without undoing left is put back by its guardian or at the
// next start.
struct WlrootsModeJournalFormat {
  struct Entry {
    std::string waylandDisplay;  // as the host's WAYLAND_DISPLAY named the compositor
    std::string output;          // connector, "HEADLESS-1"
    std::string identity;        // the physical display: make, model and serial number
    // The mode as it was: one of the output's modes, or a custom one (an output that has none).
    bool originalCustom = false;
    int originalWidth = 0, originalHeight = 0, originalRefresh = 0;  // pixels, mHz
    // The size the host set last; a different one found later was the user's choice.
    int appliedWidth = 0, appliedHeight = 0;
    bool operator==(const Entry&) const = default;
  };

  static constexpr const char* kFileName = "wlroots-display-mode";
  static constexpr const char* kHeader = "tessline wlroots-display-mode 1";
  static void write(const Entry& entry, StateLines& lines);
  static std::optional<Entry> read(const StateFields& fields);
};

using WlrootsModeJournal = StateJournal<WlrootsModeJournalFormat>;

}  // namespace tessline::platform::desktop
