#pragma once

#include <functional>

#include "platform/ObserverToken.h"

namespace tessline::platform {

// The system notifications that guard a session. Main loop only: handlers run on the main
// thread from the event loop, never inside `observe` or a token's cancel, once per occurrence,
// until their token is cancelled or destroyed. A token may outlive the SystemEvents that made
// it. A source the system does not offer (no bus, no screens) stays silent; observing never
// fails.
class SystemEvents {
 public:
  enum class Event {
    screenLocked,
    screenSaverStarted,
    systemWillSleep,
    screenParametersChanged,  // a display attached, detached, moved, resized or its mode changed
    applicationWillTerminate,
  };
  using Handler = std::function<void()>;

  virtual ~SystemEvents() = default;

  virtual ObserverToken observe(Event event, Handler handler) = 0;
};

}  // namespace tessline::platform
