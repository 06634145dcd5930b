#pragma once

#include <string>

#include "platform/Platform.h"
#include "platform/Result.h"

namespace tessline::platform::desktop {

// The real platform on an X display: every facility of the bundle, made for one process.
// Needs a running QApplication on this thread (the loop, the clipboard, the panels and the screen
// notifications are Qt's) and an X display (`displayName`, or $DISPLAY when empty). Fails with a
// sentence for the user when the display cannot be opened or lacks an extension the host needs.
Result<Platform> makePlatform(const std::string& displayName = {});

// The identity this process has on the desktop: its windows' WM_CLASS class.
inline constexpr const char* applicationClass = "tessline-host";

}  // namespace tessline::platform::desktop
