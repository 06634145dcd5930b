#pragma once

#include <memory>

#include "platform/linux/DisplayModeRestoreGuard.h"
#include "platform/linux/DisplayModeRestorer.h"
#include "platform/linux/RestoreGuardian.h"

namespace tessline::platform::desktop {

// What a backend keeps beside its bundle so that a desktop size the host changed goes back however
// it ends: the guard, which puts back what a crashed host left when it is made and what this one
// still owes when it goes, and the guardian, which does the same should this process be killed.
// Made with the desktop displays, before the Host; it outlives the Host with its backend.
class DesktopSizeUndo {
 public:
  // `displays`: a DisplayModeRestorer whose journal() records each change.
  template <class Displays>
  explicit DesktopSizeUndo(const std::shared_ptr<Displays>& displays)
      : guardian_(std::make_shared<RestoreGuardian>()), guard_(guarded(displays, guardian_)) {}

  const std::shared_ptr<RestoreGuardian>& guardian() const { return guardian_; }

 private:
  // The journal has its guardian before the guard's first restore.
  template <class Displays>
  static std::shared_ptr<DisplayModeRestorer> guarded(const std::shared_ptr<Displays>& displays,
                                                      const std::shared_ptr<RestoreGuardian>& guardian) {
    displays->journal()->setGuardian(guardian);
    return displays;
  }

  // Declared first so that it goes last: the guard's final restore has cleared the journal by the
  // time the guardian hears the socket close, and it finds nothing to do.
  std::shared_ptr<RestoreGuardian> guardian_;
  DisplayModeRestoreGuard guard_;
};

}  // namespace tessline::platform::desktop
