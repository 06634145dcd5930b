#pragma once

#include <cstddef>
#include <map>
#include <utility>

#include "platform/ObserverList.h"
#include "platform/SystemEvents.h"

namespace tessline::platform {

// The registrations behind a SystemEvents implementation: one observer list per event, with its
// guarantees (tokens may outlive it; a handler may cancel any token, observe anew or end the
// owner while `notify` runs).
class SystemEventObservers {
 public:
  ObserverToken observe(SystemEvents::Event event, SystemEvents::Handler handler) {
    return lists_.try_emplace(event).first->second.add(std::move(handler));
  }

  void notify(SystemEvents::Event event) const {
    const auto found = lists_.find(event);
    if (found != lists_.end()) found->second.notify();  // nothing here is touched after it
  }

  std::size_t count(SystemEvents::Event event) const {
    const auto found = lists_.find(event);
    return found == lists_.end() ? 0 : found->second.size();
  }

 private:
  std::map<SystemEvents::Event, ObserverList<>> lists_;
};

}  // namespace tessline::platform
