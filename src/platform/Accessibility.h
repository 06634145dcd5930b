#pragma once

namespace tessline::platform {

// The system's permission to inject input events (the accessibility trust of the process).
// Main loop only. Both calls return at once; a granted or revoked permission shows in the
// next `isTrusted()`, which callers poll (every second while a display is shared).
class Accessibility {
 public:
  virtual ~Accessibility() = default;

  // Whether input events may be injected now. Never prompts; cheap enough to poll.
  virtual bool isTrusted() const = 0;
  // Asks the system to show its permission prompt. The caller decides how often (at most once
  // for the life of the user's settings); the answer arrives later through `isTrusted()`.
  virtual void requestTrust() = 0;

  // Still to come here: the focused element of an application and its attributes (role,
  // editable, frame), asked from a worker thread with a timeout, for the text-focus watch.
};

}  // namespace tessline::platform
