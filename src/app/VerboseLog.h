#pragma once

#include <functional>
#include <string>

#include "host/Host.h"
#include "platform/ObserverToken.h"

namespace tessline::app {

using VerboseLine = std::function<void(const std::string& line)>;

// The route's events: sharing started on a route, stopped and why, and the status each step
// reached. Until the token goes; `host` outlives it.
[[nodiscard]] platform::ObserverToken logRouteEvents(host::Host& host, VerboseLine log);

}  // namespace tessline::app
