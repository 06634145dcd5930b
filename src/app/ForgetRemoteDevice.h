#pragma once

#include <functional>
#include <optional>
#include <string>

#include "host/Host.h"
#include "platform/SecureStore.h"

namespace tessline::app {

// `tessline-host --forget-remote-device`, run in a host of its own.

// The refusal to print when another host of this user runs (it keeps its own copy of the
// credential, so it forgets through its own window and tray actions): one holds a display claim,
// or a window host owns the desktop session's bus name. None: this process may forget. Call
// before this process takes its own claim, on the main thread, after the Qt application.
std::optional<std::string> anotherHostRuns();

// Runs the host's forget and prints its outcome (the published detail, one line). The exit
// status: 0 when the pairing was revoked or there was none stored, 1 when the secure store could
// not be read or written (the old pairing stays in force).
int forgetRemoteDevice(host::Host& host, platform::SecureStore& store, const std::string& storeLocked,
                       const std::function<void(const std::string&)>& print);

}  // namespace tessline::app
