#pragma once

#include "platform/SystemEventObservers.h"
#include "platform/SystemEvents.h"

namespace tessline::platform::fake {

// System notifications the test fires. `fire` runs the handlers at once (the test stands in for
// the event loop).
class FakeSystemEvents final : public SystemEvents {
 public:
  ObserverToken observe(Event event, Handler handler) override {
    return observers_.observe(event, std::move(handler));
  }

  void fire(Event event) { observers_.notify(event); }
  // Live registrations for `event`.
  std::size_t observerCount(Event event) const { return observers_.count(event); }

 private:
  SystemEventObservers observers_;
};

}  // namespace tessline::platform::fake
