#pragma once

#include <memory>

#include "platform/DesktopDisplay.h"
#include "platform/Platform.h"
#include "platform/Result.h"
#include "platform/linux/TlsTrust.h"

namespace tessline::platform::desktop {

// The real platform in a GNOME Wayland session: the session's shared facilities
// (makeSessionPlatform) with the monitors from Mutter's DisplayConfig, desktop sizes through
// `desktopDisplays` (MutterDesktopDisplays, whose journal the backend's guard and guardian also
// hold), pictures and input through one remote-desktop session tied to the screen cast of the
// shared monitor, the pointer from that recording, and the clipboard through that session. What a
// Wayland client cannot do (share one window, cover the screens, place the laser dot, list and
// raise applications) the facilities refuse as theirs do. Needs a running QGuiApplication on this
// thread and Mutter's screen cast on the session bus; fails with a sentence for the user without it.
Result<Platform> makeMutterPlatform(TlsTrust trust, std::shared_ptr<DesktopDisplays> desktopDisplays);

}  // namespace tessline::platform::desktop
