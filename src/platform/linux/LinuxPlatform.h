#pragma once

#include <memory>
#include <string>

#include "platform/Platform.h"
#include "platform/Result.h"
#include "platform/linux/RandrDesktopDisplays.h"
#include "platform/linux/RestoreGuardian.h"
#include "platform/linux/TlsTrust.h"

namespace tessline::platform::desktop {

class QtLoop;

// The real platform on an X display: every facility of the bundle, made for one process.
// Needs a running QApplication on this thread (the loop, the clipboard, the panels and the screen
// notifications are Qt's) and an X display (`displayName`, or $DISPLAY when empty). Fails with a
// sentence for the user when the display cannot be opened or lacks an extension the host needs.
//
// `desktopDisplays` changes the desktop size of this same display; the application hands in the
// one its DisplayModeRestoreGuard also holds, so that both owe their changes to one journal.
// None: one is made here, on `displayName`, with the default journal.
//
// `trust` is what the outgoing TLS connections to named services (the relay, the update
// download) verify against.
// `guardian` puts back the desktop size and the borrowed keyboard mapping should this process be
// killed; it joins the journal of `desktopDisplays` and the input injector. None: a kill leaves
// the size for the next start to put back, and the keyboard mapping as it was.
Result<Platform> makePlatform(const std::string& displayName = {},
                              std::shared_ptr<RandrDesktopDisplays> desktopDisplays = nullptr, TlsTrust trust = {},
                              std::shared_ptr<RestoreGuardian> guardian = nullptr);

// The facilities every kind of desktop session shares (network, advertisement, settings, keyring,
// session manager, notifications, the update check), on `loop`; a desktop backend fills in the
// rest: displays, capture, input, panels, workspace, clipboard, wake, accessibility trust.
// `displayName` is the X display the accessibility tree's extents are read on, if any; `session`
// the directions of this kind of desktop session.
Platform makeSessionPlatform(std::shared_ptr<QtLoop> loop, const std::string& displayName, const TlsTrust& trust,
                             const texts::SessionDirections& session);

// The identity this process has on the desktop: its windows' WM_CLASS class.
inline constexpr const char* applicationClass = "tessline-host";

}  // namespace tessline::platform::desktop
