#pragma once

#include <optional>
#include <string>

#include "platform/linux/StateJournal.h"

namespace tessline::platform::desktop {

// The one monitor mode the host owes a GNOME Wayland session, kept in a file so that it outlives
// the host: Mutter keeps a temporary configuration after the client that applied it is gone. The
// host writes the entry before its first change and removes it once the change is undone; what
// a host that ended otherwise left behind its guardian, or the next start, puts back.
struct MutterDisplayJournalFormat {
  struct Entry {
    std::string connector;     // "DP-1"
    std::string identity;      // the physical display behind it (MutterDesktopDisplay::identityOf)
    std::string originalMode;  // Mutter's mode names, "2560x1440@59.951"
    double originalScale = 1;
    std::string appliedMode;   // the mode the host set last; another found later is the user's
    bool operator==(const Entry&) const = default;
  };

  static constexpr const char* kFileName = "mutter-display";
  static constexpr const char* kHeader = "tessline mutter-display 1";
  static void write(const Entry& entry, StateLines& lines);
  static std::optional<Entry> read(const StateFields& fields);
};

using MutterDisplayJournal = StateJournal<MutterDisplayJournalFormat>;

}  // namespace tessline::platform::desktop
