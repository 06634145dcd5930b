#pragma once

#include <optional>
#include <string>

#include "control/DesktopModeController.h"
#include "control/DisplayControlAccess.h"
#include "platform/Geometry.h"
#include "protocol/SessionInfo.h"

namespace tessline::host {

// Everything the status record is made from, read from the Host at the moment it is sent.
struct SessionInfoInputs {
  bool windowSource = false;
  std::optional<Rect> windowFrame;  // window sources
  std::string displayName;          // display sources
  std::optional<Rect> displayBounds;
  control::DisplayControlAccess::Status controlStatus = control::DisplayControlAccess::Status::inactive;
  int maxCaptureEdge = 0;
  bool shareSound = false;
  // The desktop-size fields, as the desktop-size controller reports them for this source.
  control::DesktopModeController::SessionInfoValues desktopModes;
  bool textInputFocused = false;
};

// The `status` record for the viewer. None for a window whose frame is not known (nothing is
// sent then).
std::optional<protocol::SessionInfo> buildSessionInfo(const SessionInfoInputs& inputs);

}  // namespace tessline::host
