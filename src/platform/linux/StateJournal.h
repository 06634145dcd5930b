#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/linux/StateFile.h"

namespace tessline::platform::desktop {

class RestoreGuardian;

// What every display-mode journal does with its one entry, whatever the entry holds: the file at
// one path in the state folder, replaced whole, the guardian started before each record so that a
// killed host's change is put back at once (without one, only the next start does), and a damaged
// or foreign file read as no entry. Main loop only (or the guardian).
class StateJournalFile {
 public:
  // An empty path keeps nothing: every record fails.
  explicit StateJournalFile(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }
  void setGuardian(std::shared_ptr<RestoreGuardian> guardian) { guardian_ = std::move(guardian); }
  void clear();

 protected:
  // All or nothing; false when there is no path, a text would break its line, or the write failed.
  bool replace(const StateLines& lines);
  std::optional<StateFields> fields(const char* header) const;

 private:
  std::string path_;
  std::shared_ptr<RestoreGuardian> guardian_;
};

// A journal whose file `Format` describes:
//   Entry                          the entry, comparable
//   kFileName                      its file's name in the state folder
//   kHeader                        its first line (a new format takes a new one: older builds
//                                  then read no entry rather than a wrong one)
//   write(const Entry&, StateLines&), read(const StateFields&) -> std::optional<Entry>
template <class Format>
class StateJournal : public StateJournalFile {
 public:
  using Entry = typename Format::Entry;

  // $XDG_STATE_HOME/tessline/NAME, else ~/.local/state/tessline/NAME; empty when neither is known.
  static std::string defaultPath() { return stateFilePath(Format::kFileName); }

  explicit StateJournal(std::string path = defaultPath()) : StateJournalFile(std::move(path)) {}

  bool record(const Entry& entry) {
    StateLines lines(Format::kHeader);
    Format::write(entry, lines);
    return replace(lines);
  }
  std::optional<Entry> read() const {
    const std::optional<StateFields> found = fields(Format::kHeader);
    if (!found) return std::nullopt;
    return Format::read(*found);
  }
};

}  // namespace tessline::platform::desktop
