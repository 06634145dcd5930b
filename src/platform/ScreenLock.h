#pragma once

namespace tessline::platform {

// Locking the screen after a private session. Main loop only; both calls return at once.
class ScreenLock {
 public:
  virtual ~ScreenLock() = default;

  // Whether `lock` would lock the screen now: there is a session to lock and something that
  // acts on the request.
  virtual bool canLock() const = 0;
  // Asks the system to lock this user's screen. Does nothing where it cannot.
  virtual void lock() = 0;
};

}  // namespace tessline::platform
