#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tessline::platform::desktop {

class RestoreGuardian;

// The one display configuration the host owes the X server, kept in a file so that it outlives
// the host. X has no mode change scoped to a process: the host writes the entry before its first
// change, removes it once the change is undone, and whatever a crashed host left behind is put
// back at the next start.
//
// The file is small text; an unreadable or foreign file reads as no entry. Main loop only.
class DisplayModeJournal {
 public:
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

  // $XDG_STATE_HOME/tessline/display-mode, else ~/.local/state/tessline/display-mode; empty when
  // neither is known.
  static std::string defaultPath();

  // An empty path keeps nothing: every `record` fails.
  explicit DisplayModeJournal(std::string path = defaultPath()) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }
  // Started before every record, so that a killed host's change is put back at once, not at the
  // next start. None: only the next start does.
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
