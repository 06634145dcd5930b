// The desktop size of the shared display: the viewer's requests, the restores owed on every way
// out of a session, and what the Host passes to the desktop-size controller.

#include "capture/DisplayCapture.h"
#include "host/Host.h"

namespace tessline::host {

using Outcome = control::DesktopModeController::Outcome;

control::DesktopModeController::Conditions Host::desktopModeConditions() const {
  return {.established = paired_,
          .controlEnabled = controlStatus_ == Status::enabled,
          .accessibilityGranted = displayAccess_->isTrusted(),
          .allowsDisplayResize = allowsDisplayResize_,
          .selected = selected_};
}

void Host::noteRestorePending(bool before) {
  if (displayRestorePending() != before) notify(Field::displayRestorePending);
}

void Host::setDesktopMode(std::int32_t id) {
  switch (desktopModes_.setDesktopMode(id, desktopModeConditions())) {
    case Outcome::refused:
    case Outcome::rateLimited: return sendSessionInfo();
    case Outcome::changed:
      // A picture of the old size must not reach the viewer after the status of the new one.
      latest_.reset();
      [[fallthrough]];
    case Outcome::failed:
      refreshDisplayGeometry();
      return sendSessionInfo();
  }
}

void Host::restoreDesktopMode() {
  const bool restorePending = displayRestorePending();
  desktopModes_.restoreDesktopMode();
  noteRestorePending(restorePending);
}

void Host::refreshDisplayGeometry() {
  if (const auto* display = sharingSource_ ? sharingSource_->displayValue() : nullptr; display && capture_)
    capture_->updateSourceFromDisplay(display->displayID);
}

}  // namespace tessline::host
