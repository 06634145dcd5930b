#include "host/SessionInfoBuilder.h"

namespace tessline::host {

using Status = control::DisplayControlAccess::Status;

namespace {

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
  info.desktopModes = std::vector<protocol::MacDesktopMode>{};
  info.desktopModeMessage = std::string(resizeTexts::useZoom);
  info.windowOnly = true;
  info.textInputFocused = false;
  return info;
}

std::optional<std::string> displayResizeMessage(const SessionInfoInputs& inputs) {
  if (!inputs.allowsDisplayResize) return std::string(resizeTexts::turnOnResize);
  if (inputs.displayRestorePending) return std::string(resizeTexts::restoreFirst);
  if (inputs.controlStatus != Status::enabled || !inputs.accessibilityGranted)
    return std::string(resizeTexts::needsControl);
  if (inputs.desktopModes && inputs.desktopModes->offered.size() > 1) return inputs.desktopModeMessage;
  return std::string(resizeTexts::noSmallerSizes);
}

protocol::SessionInfo displayInfo(const SessionInfoInputs& inputs) {
  protocol::SessionInfo info;
  info.display = inputs.displayName;
  info.canControl = control::canControl(inputs.controlStatus);
  if (inputs.displayBounds) {
    info.desktopWidth = static_cast<std::int64_t>(inputs.displayBounds->width);
    info.desktopHeight = static_cast<std::int64_t>(inputs.displayBounds->height);
  }
  info.maxCaptureEdge = inputs.maxCaptureEdge;
  info.deskVersion = 1;
  info.sharesSound = inputs.shareSound;
  info.advancedPointer = true;
  info.dragLock = true;
  info.desktopModes = std::vector<protocol::MacDesktopMode>{};
  if (const auto& modes = inputs.desktopModes) {
    if (inputs.allowsDisplayResize && !inputs.displayRestorePending && modes->currentModeID)
      info.desktopModes = modes->offered;
    info.activeDesktopModeID = modes->currentModeID;
    info.originalDesktopModeID = modes->originalModeID;
  }
  info.desktopModeMessage = displayResizeMessage(inputs);
  info.textInputFocused = inputs.textInputFocused;
  info.supportsViewerPointer = true;
  info.extendedKeyboard = true;
  info.controlUnavailableReason = control::controlUnavailableReason(inputs.controlStatus);
  return info;
}

}  // namespace

std::optional<protocol::SessionInfo> buildSessionInfo(const SessionInfoInputs& inputs) {
  if (inputs.windowSource) {
    if (!inputs.windowFrame) return std::nullopt;
    return windowInfo(inputs, *inputs.windowFrame);
  }
  return displayInfo(inputs);
}

}  // namespace tessline::host
