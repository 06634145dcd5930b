// The control status: whether the viewer's input is injected now, from the user's mode, the
// accessibility permission and what is shared.

#include "control/RemoteControl.h"
#include "host/Host.h"

namespace tessline::host {

void Host::refreshControlStatus(bool sendInfo) {
  const bool trusted = displayAccess_->isTrusted();
  publish(Field::accessibilityGranted, accessibilityGranted_, trusted);
  const bool sharesDisplay = sharingSource_ && sharingSource_->isDisplay();
  const Status status = displayAccess_->status(paired_, sharesDisplay, trusted);
  if (status == controlStatus_) return;
  const Status old = std::exchange(controlStatus_, status);
  if (old == Status::enabled) {
    // Control left: nothing the viewer started may stay pressed or shown, and a size the viewer
    // chose goes back.
    remoteControl_->endDrag();
    remoteControl_->hideLaser();
    const bool restorePending = displayRestorePending();
    desktopModes_.controlLeftEnabled(desktopModeConditions());
    noteRestorePending(restorePending);
  }
  restartFocusMonitor();
  if (sendInfo) sendSessionInfo();
}

void Host::restartFocusMonitor() {
  focusMonitor_->stop();
  // Only an established display session with control enabled watches the text focus.
  if (paired_ && controlStatus_ == Status::enabled && sharingSource_ && sharingSource_->isDisplay())
    focusMonitor_->start(sharingSource_->displayValue()->displayID);
}

void Host::startControlPermissionWatch() {
  controlPermissionWatch_.cancel();
  controlPermissionWatch_ = platform_.loop->every(platform::seconds(controlWatchInterval),
                                                  [weak = weak_from_this()] {
                                                    if (auto self = weak.lock()) self->refreshControlStatus(true);
                                                  });
}

void Host::setDisplayControlMode(Mode mode) {
  if (mode == displayControlMode_) return;
  displayAccess_->setMode(mode);
  publish(Field::displayControlMode, displayControlMode_, mode);
  refreshControlStatus(true);
}

}  // namespace tessline::host
