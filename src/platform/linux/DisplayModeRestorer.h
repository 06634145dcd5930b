#pragma once

#include <memory>
#include <vector>

namespace tessline::platform::desktop {

// What one kind of desktop (X, a wlroots compositor, …) still owes from a host that ended without
// undoing its desktop-size change, kept in that kind's journal. Called at start, at exit
// (DisplayModeRestoreGuard) and by the guardian once the host is gone. Main thread.
class DisplayModeRestorer {
 public:
  virtual ~DisplayModeRestorer() = default;
  // Puts back what is owed unless the display was changed since (then the user's choice stays).
  // True when nothing is owed any more; false when it could not be put back yet.
  virtual bool restorePending() = 0;
};

// One restorer per kind of desktop this build can change, each on its default journal: what the
// guardian runs, whichever desktop the host served.
std::vector<std::unique_ptr<DisplayModeRestorer>> everyDisplayModeRestorer();

}  // namespace tessline::platform::desktop
