#pragma once

#include "platform/ScreenLock.h"

namespace tessline::platform::fake {

// Whether locking can be done is the test's to say; counts the locks asked for.
class FakeScreenLock final : public ScreenLock {
 public:
  bool canLock() const override { return available_; }
  void lock() override { ++locks_; }

  void setAvailable(bool available) { available_ = available; }
  int locks() const { return locks_; }

 private:
  bool available_ = true;
  int locks_ = 0;
};

}  // namespace tessline::platform::fake
