#pragma once

#include <memory>
#include <optional>
#include <string>

namespace tessline::platform::desktop {

class RestoreGuardian;

// The one monitor mode the host owes a GNOME Wayland session, kept in a file so that it outlives
// the host: Mutter keeps a temporary configuration after the client that applied it is gone. The
// host writes the entry before its first change and removes it once the change is undone; what
// a host that ended otherwise left behind its guardian, or the next start, puts back.
//
// The file is small text (StateFile); an unreadable or foreign file reads as no entry. Main loop
// only (or the guardian).
class MutterDisplayJournal {
 public:
  struct Entry {
    std::string connector;     // "DP-1"
    std::string identity;      // the physical display behind it (MutterDesktopDisplay::identityOf)
    std::string originalMode;  // Mutter's mode names, "2560x1440@59.951"
    double originalScale = 1;
    std::string appliedMode;   // the mode the host set last; another found later is the user's
    bool operator==(const Entry&) const = default;
  };

  // $XDG_STATE_HOME/tessline/mutter-display, else under ~/.local/state; empty when neither is known.
  static std::string defaultPath();

  // An empty path keeps nothing: every `record` fails.
  explicit MutterDisplayJournal(std::string path = defaultPath()) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }
  // Started before every record, so that a killed host's change is put back at once.
  void setGuardian(std::shared_ptr<RestoreGuardian> guardian) { guardian_ = std::move(guardian); }
  // Replaces the entry, all or nothing. False when it could not be written.
  bool record(const Entry& entry);
  std::optional<Entry> read() const;
  void clear();

 private:
  std::string path_;
  std::shared_ptr<RestoreGuardian> guardian_;
};

}  // namespace tessline::platform::desktop
