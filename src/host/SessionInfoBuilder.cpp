/*
 * Turns a snapshot of the host's state into the record for the viewer. buildSessionInfo picks the
 * window or the display form, and both pass through placeDesktopModes for the desktop-size fields.
 * Nothing is kept between calls, so the record depends on the inputs alone.
 */
#include "host/SessionInfoBuilder.h"

namespace tessline::host {

namespace {

// Assigns the list even when it is empty, so the record carries an empty list instead of none.
void placeDesktopModes(protocol::SessionInfo& info, const control::DesktopModeController::SessionInfoValues& values) {
  info.desktopModes = values.desktopModes;
  info.activeDesktopModeID = values.activeDesktopModeID;
  info.originalDesktopModeID = values.originalDesktopModeID;
  info.desktopModeMessage = values.desktopModeMessage;
}

// Leaves the viewer pointer, extended keyboard and control reason unset, not false; control stays
// off whatever controlStatus says.
protocol::SessionInfo windowInfo(const SessionInfoInputs& inputs, const Rect& frame) {
  protocol::SessionInfo info;
  info.display = "Shared window";
  info.canControl = false;
  info.desktopWidth = static_cast<std::int64_t>(frame.width);
  info.desktopHeight = static_cast<std::int64_t>(frame.height);
  info.maxCaptureEdge = inputs.maxCaptureEdge;
  info.deskVersion = 1;
  info.sharesSound = false;
  info.advancedPointer = false;
  info.dragLock = false;
  placeDesktopModes(info, inputs.desktopModes);
  info.windowOnly = true;
  info.textInputFocused = false;
  return info;
}

protocol::SessionInfo displayInfo(const SessionInfoInputs& inputs) {
  protocol::SessionInfo info;
  info.display = inputs.displayName;
  info.canControl = control::canControl(inputs.controlStatus);
  // Without bounds both sizes stay unset; with them the cast drops the fraction, 1440.4 giving
  // 1440.
  if (inputs.displayBounds) {
    info.desktopWidth = static_cast<std::int64_t>(inputs.displayBounds->width);
    info.desktopHeight = static_cast<std::int64_t>(inputs.displayBounds->height);
  }
  info.maxCaptureEdge = inputs.maxCaptureEdge;
  info.deskVersion = 1;
  info.sharesSound = inputs.shareSound;
  info.advancedPointer = true;
  info.dragLock = true;
  placeDesktopModes(info, inputs.desktopModes);
  info.textInputFocused = inputs.textInputFocused;
  info.supportsViewerPointer = true;
  info.extendedKeyboard = true;
  info.controlUnavailableReason = control::controlUnavailableReason(inputs.controlStatus);
  return info;
}

}  // namespace

std::optional<protocol::SessionInfo> buildSessionInfo(const SessionInfoInputs& inputs) {
  if (inputs.windowSource) {
    // Has to come before the dereference below, which needs a frame to be there.
    if (!inputs.windowFrame) return std::nullopt;
    return windowInfo(inputs, *inputs.windowFrame);
  }
  return displayInfo(inputs);
}

}  // namespace tessline::host
