#pragma once

#include <string>

namespace tessline::platform {

// Wakes the local display as the user touching the machine would: ends the screen saver, turns a
// sleeping monitor back on and restarts the idle count. Main loop only; returns at once.
//
// Apart from the power hold of a sharing run (keeping the machine awake on mains power): waking
// is an X display matter on Linux, the hold a session-manager one, so each has its own backend.
class DisplayWake {
 public:
  virtual ~DisplayWake() = default;

  // Declares local user activity under `activityName` (what the system may show as the reason);
  // false when the system refuses.
  virtual bool declareUserActivity(const std::string& activityName) = 0;
};

}  // namespace tessline::platform
