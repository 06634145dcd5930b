#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/ObserverToken.h"

namespace tessline::platform {

// The observers of one thing, each registered until its token goes. Tokens hold the list weakly,
// so either may go first. During `notify` an observer may cancel any token (its own included),
// add observers, or destroy the list's owner: one cancelled before its turn is skipped, one added
// waits for the next `notify`, and the running observer stays alive until it returns.
// Main loop only.
template <typename... Args>
class ObserverList {
 public:
  using Observer = std::function<void(Args...)>;

  ObserverList() : state_(std::make_shared<State>()) {}
  ObserverList(const ObserverList&) = delete;
  ObserverList& operator=(const ObserverList&) = delete;

  [[nodiscard]] ObserverToken add(Observer observer) {
    const std::uint64_t id = ++state_->lastID;
    state_->entries.emplace(id, std::make_shared<Observer>(std::move(observer)));
    return ObserverToken([weak = std::weak_ptr<State>(state_), id] {
      if (const auto state = weak.lock()) state->entries.erase(id);
    });
  }

  // Tells every observer registered when it began, in the order they came.
  void notify(const Args&... args) const {
    const std::shared_ptr<State> state = state_;  // survives an observer that destroys the list
    std::vector<std::uint64_t> due;
    due.reserve(state->entries.size());
    for (const auto& entry : state->entries) due.push_back(entry.first);
    for (const std::uint64_t id : due) {
      const auto found = state->entries.find(id);
      if (found == state->entries.end()) continue;  // cancelled by an earlier observer
      const std::shared_ptr<Observer> observer = found->second;
      if (*observer) (*observer)(args...);
    }
  }

  std::size_t size() const { return state_->entries.size(); }

 private:
  struct State {
    std::uint64_t lastID = 0;
    std::map<std::uint64_t, std::shared_ptr<Observer>> entries;
  };
  std::shared_ptr<State> state_;
};

}  // namespace tessline::platform
