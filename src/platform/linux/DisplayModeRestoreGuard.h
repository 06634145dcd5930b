#pragma once

#include <memory>

#include "platform/linux/DisplayModeRestorer.h"

namespace tessline::platform::desktop {

// The application's last line for desktop sizes: on construction it puts back what a crashed
// host left, on destruction what this one still owes (a restore that failed, a path out that
// skipped the host's own restore). Make it before the host and let it outlive the host.
class DisplayModeRestoreGuard {
 public:
  explicit DisplayModeRestoreGuard(std::shared_ptr<DisplayModeRestorer> displays) : displays_(std::move(displays)) {
    displays_->restorePending();
  }
  ~DisplayModeRestoreGuard() { displays_->restorePending(); }
  DisplayModeRestoreGuard(const DisplayModeRestoreGuard&) = delete;
  DisplayModeRestoreGuard& operator=(const DisplayModeRestoreGuard&) = delete;

 private:
  std::shared_ptr<DisplayModeRestorer> displays_;
};

}  // namespace tessline::platform::desktop
