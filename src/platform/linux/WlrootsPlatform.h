#pragma once

#include "platform/Platform.h"
#include "platform/Result.h"
#include "platform/linux/TlsTrust.h"
#include "platform/linux/WlrootsDesktopDisplays.h"

namespace tessline::platform::desktop {

// The real platform on a wlroots desktop (sway and its kin): the session's shared facilities
// (makeSessionPlatform) with the outputs as displays (WlrootsDisplays), pictures through
// screencopy (WlrootsCapture), input through a virtual pointer and keyboard (WlrootsInput), and
// the display woken through output power and seat activity (WlrootsDisplayWake).
// The pointer's place is where the host last put it: a Wayland client has no way to read it.
// What a Wayland client cannot do (share one window, cover the screens, place the laser dot,
// list and raise applications) the facilities refuse as theirs do; the clipboard is reached
// through data control (WlrootsPasteboard) where the compositor offers it. Needs a
// running QGuiApplication on this thread and the compositor $WAYLAND_DISPLAY names; fails with a
// sentence for the user without it.
//
// `desktopDisplays` changes the outputs' modes; the backend hands in the one its
// DisplayModeRestoreGuard also holds, so that both owe their changes to one journal.
Result<Platform> makeWlrootsPlatform(TlsTrust trust, std::shared_ptr<WlrootsDesktopDisplays> desktopDisplays);

}  // namespace tessline::platform::desktop
