#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/linux/StateJournal.h"

namespace tessline::platform::desktop {

// The one display configuration the host owes the X server, kept in a file so that it outlives
// the host. X has no mode change scoped to a process: the host writes the entry before its first
// change, removes it once the change is undone, and whatever a crashed host left behind is put
// back at the next start.
struct DisplayModeJournalFormat {
  struct Entry {
    std::string xDisplay;  // the server's display name, ":0"
    std::string output;    // RandR output name, "DUMMY0"
    std::string identity;  // the physical display behind the output
    // The CRTC as it was: mode, position, rotation, and the screen size around it.
    std::uint32_t originalMode = 0;
    int originalWidth = 0, originalHeight = 0;  // pixels of that mode
    int x = 0, y = 0;
    unsigned rotation = 0;
    int screenWidth = 0, screenHeight = 0, screenMmWidth = 0, screenMmHeight = 0;
    // The mode the host set last; a different one found later was the user's choice.
    std::uint32_t appliedMode = 0;
    int appliedWidth = 0, appliedHeight = 0;
    bool operator==(const Entry&) const = default;
  };

  static constexpr const char* kFileName = "display-mode";
  static constexpr const char* kHeader = "tessline display-mode 1";
  static void write(const Entry& entry, StateLines& lines);
  static std::optional<Entry> read(const StateFields& fields);
};

using DisplayModeJournal = StateJournal<DisplayModeJournalFormat>;

}  // namespace tessline::platform::desktop
