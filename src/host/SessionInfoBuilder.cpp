/*
 * Builds the status record from a snapshot of the host's state, without reading anything else of
 * the host. The kind of source picks one of two builders, and both take the desktop-size fields
 * through the same helper. Optional fields a builder does not set stay absent from its record: a
 * display leaves out windowOnly, a window the viewer pointer, the extended keyboard and the reason
 * control is unavailable.
 */
#include "host/SessionInfoBuilder.h"

namespace tessline::host {

namespace {

void placeDesktopModes(protocol::SessionInfo& info, const control::DesktopModeController::SessionInfoValues& values) {
  info.desktopModes = values.desktopModes;
  info.activeDesktopModeID = values.activeDesktopModeID;
  info.originalDesktopModeID = values.originalDesktopModeID;
  info.desktopModeMessage = values.desktopModeMessage;
}

protocol::SessionInfo windowInfo(const SessionInfoInputs& inputs, const Rect& frame) {
  protocol::SessionInfo info;
  info.display = "Shared window";
  // Fixed for windows, whatever control status, sound setting or text focus the inputs carry.
  info.canControl = false;
  // The cast cuts off the fraction: a width of 640.7 is sent as 640.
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
  // Bounds that cannot be read (a display detached meanwhile) are sent as 0 × 0, never left out:
  // the viewer takes an absent size for one it keeps from before.
  const Rect bounds = inputs.displayBounds.value_or(Rect{});
  info.desktopWidth = static_cast<std::int64_t>(bounds.width);
  info.desktopHeight = static_cast<std::int64_t>(bounds.height);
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
    // Without a frame there is no size to report, so the caller gets no record and sends nothing.
    if (!inputs.windowFrame) return std::nullopt;
    return windowInfo(inputs, *inputs.windowFrame);
  }
  return displayInfo(inputs);
}

}  // namespace tessline::host
