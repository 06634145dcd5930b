/*
 * Lets a viewer's request resize a display only when every gate passes, and keeps what is needed
 * to undo it. A request meets the conditions first, then the rate limit, then the mode switch, and
 * only the last two touch stored state. A failed restore keeps the session and sets a flag that
 * blocks requests and new sessions until a later restore succeeds. The session info is built from
 * the same state and changes none of it.
 */
#include "control/DesktopModeController.h"

namespace tessline::control {

DesktopModeController::DesktopModeController(std::shared_ptr<platform::MainLoop> loop,
                                             std::shared_ptr<platform::DesktopDisplays> displays,
                                             texts::Directions directions)
    : loop_(std::move(loop)), directions_(std::move(directions)), displays_(std::move(displays)) {}

DesktopModeController::~DesktopModeController() {
  if (desktopModes_) desktopModes_->restore();
}

void DesktopModeController::beginSession(std::optional<DisplayID> display, bool allowsDisplayResize) {
  if (display) {
    // The retry can clear the flag, so the next line tests it afresh. If it fails again, the old
    // session must not be overwritten, because the retry goes through it.
    if (displayRestorePending_) restoreDesktopMode();
    if (!displayRestorePending_ && allowsDisplayResize)
      desktopModes_ = DisplayModeSession::makeSession(displays_->open(*display));
  }
  desktopModeMessage_.reset();
  lastDisplayChange_.reset();
}

bool DesktopModeController::heard(const Conditions& conditions) const {
  if (!conditions.established || !conditions.controlEnabled || !conditions.accessibilityGranted ||
      !conditions.allowsDisplayResize || displayRestorePending_) {
    return false;
  }
  // With no session this is empty and equals an empty selection, so such a request is heard and
  // then fails. With display 3 selected and no session it is refused.
  const std::optional<DisplayID> shown =
      desktopModes_ ? std::optional<DisplayID>(desktopModes_->display()) : std::nullopt;
  return shown == conditions.selected;
}

DesktopModeController::Outcome DesktopModeController::setDesktopMode(std::int32_t id,
                                                                    const Conditions& conditions) {
  if (!heard(conditions)) return Outcome::refused;
  const platform::TimePoint now = loop_->now();
  if (lastDisplayChange_ && now - *lastDisplayChange_ < platform::seconds(kMinimumInterval))
    return Outcome::rateLimited;
  // Stamped before the switch, so a failed attempt also starts the 0.7 s wait.
  lastDisplayChange_ = now;
  if (desktopModes_ && desktopModes_->apply(id)) {
    desktopModeMessage_.reset();
    return Outcome::changed;
  }
  desktopModeMessage_ = std::string(texts::couldNotSwitch);
  return Outcome::failed;
}

bool DesktopModeController::restoreDesktopMode() {
  if (desktopModes_ && !desktopModes_->restore()) {
    displayRestorePending_ = true;
    return false;
  }
  desktopModes_.reset();
  displayRestorePending_ = false;
  return true;
}

void DesktopModeController::controlLeftEnabled(const Conditions& conditions) {
  // With nothing applied the session is kept, not reopened.
  if (!desktopModes_ || !desktopModes_->appliedID()) return;
  restoreDesktopMode();
  if (conditions.established && conditions.allowsDisplayResize && !displayRestorePending_ && conditions.selected)
    desktopModes_ = DisplayModeSession::makeSession(displays_->open(*conditions.selected));
}

void DesktopModeController::displayReconfigured(bool established) {
  // A retry that succeeds drops the session, so the adoption below is skipped.
  if (displayRestorePending_) restoreDesktopMode();
  if (established && desktopModes_) desktopModes_->adoptOutsideChange();
}

DesktopModeController::SessionInfoValues DesktopModeController::sessionInfoValues(
    bool windowShare, const Conditions& conditions) const {
  SessionInfoValues values;
  if (windowShare) {
    values.desktopModeMessage = std::string(texts::useZoom);
    return values;
  }
  if (desktopModes_) {
    if (conditions.allowsDisplayResize && !displayRestorePending_) values.desktopModes = desktopModes_->offeredModes();
    if (const auto current = desktopModes_->currentMode()) values.activeDesktopModeID = current->option.id;
    values.originalDesktopModeID = desktopModes_->original().option.id;
  }
  // The first matching reason wins. A single offered size leaves nothing to switch to, so the last
  // request's message is then hidden.
  if (!conditions.allowsDisplayResize) {
    values.desktopModeMessage = directions_.turnOnResize;
  } else if (displayRestorePending_) {
    values.desktopModeMessage = std::string(texts::restoreFirst);
  } else if (!conditions.controlEnabled || !conditions.accessibilityGranted) {
    values.desktopModeMessage = directions_.needsControl;
  } else if (values.desktopModes.size() > 1) {
    values.desktopModeMessage = desktopModeMessage_;
  } else {
    values.desktopModeMessage = std::string(texts::noSmallerSizes);
  }
  return values;
}

}  // namespace tessline::control
