#pragma once

#include <memory>
#include <optional>
#include <string>

namespace tessline::platform::desktop {

class RestoreGuardian;

// The one output mode the host owes a wlroots compositor, kept in a file so that it outlives the
// host: the compositor keeps a mode set through output management after its client is gone. As
// with X (DisplayModeJournal), the entry is written before the first change and removed once it
// is undone; what a host that ended without undoing left is put back by its guardian or at the
// next start.
//
// The file is small text; an unreadable or foreign file reads as no entry. Main loop only.
class WlrootsModeJournal {
 public:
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

  // $XDG_STATE_HOME/tessline/wlroots-display-mode, else under ~/.local/state; empty when neither
  // is known.
  static std::string defaultPath();

  // An empty path keeps nothing: every `record` fails.
  explicit WlrootsModeJournal(std::string path = defaultPath()) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }
  // Started before every record, so that a killed host's change is put back at once.
  void setGuardian(std::shared_ptr<RestoreGuardian> guardian) { guardian_ = std::move(guardian); }
  // Replaces the entry, all or nothing. False when it could not be written (or a text holds a
  // line break).
  bool record(const Entry& entry);
  std::optional<Entry> read() const;
  void clear();

 private:
  std::string path_;
  std::shared_ptr<RestoreGuardian> guardian_;
};

}  // namespace tessline::platform::desktop
