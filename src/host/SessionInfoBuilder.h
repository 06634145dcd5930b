#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/DisplayControlAccess.h"
#include "platform/Geometry.h"
#include "protocol/MacDesktopMode.h"
#include "protocol/SessionInfo.h"

namespace tessline::host {

// The sentences the session info carries about resizing.
namespace resizeTexts {
inline constexpr std::string_view useZoom = "Use zoom on your iPhone to enlarge the shared window.";
inline constexpr std::string_view turnOnResize =
    "On your Mac, turn on \u201CLet iPhone resize this display\u201D before starting a sharing "
    "session.";
inline constexpr std::string_view restoreFirst =
    "Restore the previous display size on your Mac before resizing again.";
inline constexpr std::string_view needsControl =
    "Display resizing requires Control access and macOS Accessibility permission.";
inline constexpr std::string_view noSmallerSizes =
    "This display has no smaller independent desktop sizes available.";
}  // namespace resizeTexts

// The desktop-size session of the shared display, as the session info shows it.
struct DesktopModesView {
  std::vector<protocol::MacDesktopMode> offered;  // the sizes the viewer may switch to
  std::optional<std::int32_t> currentModeID;      // none: the current mode is not known
  std::int32_t originalModeID = 0;
};

// Everything the status record is made from, read from the Host at the moment it is sent.
struct SessionInfoInputs {
  bool windowSource = false;
  std::optional<Rect> windowFrame;  // window sources
  std::string displayName;          // display sources
  std::optional<Rect> displayBounds;
  control::DisplayControlAccess::Status controlStatus = control::DisplayControlAccess::Status::inactive;
  bool accessibilityGranted = false;
  int maxCaptureEdge = 0;
  bool shareSound = false;
  bool allowsDisplayResize = false;
  bool displayRestorePending = false;
  std::optional<std::string> desktopModeMessage;  // outcome of the last desktop-size change
  std::optional<DesktopModesView> desktopModes;   // none: no desktop-size session
  bool textInputFocused = false;
};

// The `status` record for the viewer. None for a window whose frame is not known (nothing is
// sent then).
std::optional<protocol::SessionInfo> buildSessionInfo(const SessionInfoInputs& inputs);

}  // namespace tessline::host
