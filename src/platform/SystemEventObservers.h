#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/SystemEvents.h"

namespace tessline::platform {

// The registrations behind a SystemEvents implementation. Tokens hold the list weakly, so they
// may outlive it. A handler may cancel any token, or observe anew, while `notify` runs: a
// handler cancelled before its turn is skipped, one added during `notify` waits for the next.
class SystemEventObservers {
 public:
  SystemEventObservers() : state_(std::make_shared<State>()) {}

  ObserverToken observe(SystemEvents::Event event, SystemEvents::Handler handler) {
    const std::uint64_t id = ++state_->lastID;
    state_->entries.emplace(id, Entry{event, std::make_shared<SystemEvents::Handler>(std::move(handler))});
    return ObserverToken([weak = std::weak_ptr<State>(state_), id] {
      if (auto state = weak.lock()) state->entries.erase(id);
    });
  }

  void notify(SystemEvents::Event event) {
    const std::shared_ptr<State> state = state_;  // survives a handler that destroys us
    std::vector<std::uint64_t> due;
    for (const auto& [id, entry] : state->entries)
      if (entry.event == event) due.push_back(id);
    for (std::uint64_t id : due) {
      auto found = state->entries.find(id);
      if (found == state->entries.end()) continue;
      const std::shared_ptr<SystemEvents::Handler> handler = found->second.handler;
      if (*handler) (*handler)();
    }
  }

  std::size_t count(SystemEvents::Event event) const {
    std::size_t n = 0;
    for (const auto& [id, entry] : state_->entries) n += entry.event == event;
    return n;
  }

 private:
  struct Entry {
    SystemEvents::Event event;
    std::shared_ptr<SystemEvents::Handler> handler;  // shared: a handler may cancel itself mid-call
  };
  struct State {
    std::uint64_t lastID = 0;
    std::map<std::uint64_t, Entry> entries;
  };
  std::shared_ptr<State> state_;
};

}  // namespace tessline::platform
