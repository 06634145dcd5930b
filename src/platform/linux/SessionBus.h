#pragma once

namespace tessline::platform::desktop {

// Uses the session bus when there is one and does without it when there is none. With no
// DBUS_SESSION_BUS_ADDRESS, libdbus would start a bus of its own through dbus-launch (a wait of
// seconds, and a bus that outlives us until the X server ends): take the user's bus socket in
// $XDG_RUNTIME_DIR when it is there, else name an address that fails at once. Call first thing
// in main, before any thread or D-Bus connection exists; it sets this process's environment.
void useSessionBusOnlyIfThere();

}  // namespace tessline::platform::desktop
