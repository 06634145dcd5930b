/*
 * Keeps published activities in a growing list with an index to the current one, and calls the
 * observers when that index is set or cleared. Tokens hold the shared state weakly.
 */
#include "platform/fake/FakeHandoff.h"

namespace tessline::platform::fake {

void FakeHandoff::State::changed() const {
  // Iterates over a copy, since an observer may add or remove observers.
  const auto observersNow = observers;
  for (const auto& [id, observer] : observersNow) observer();
}

ObserverToken FakeHandoff::publish(UserActivity activity) {
  state_->published.push_back(std::move(activity));
  const std::size_t index = state_->published.size() - 1;
  state_->current = index;
  state_->changed();
  return ObserverToken([weak = std::weak_ptr<State>(state_), index] {
    auto state = weak.lock();
    if (!state) return;
    ++state->invalidations;
    // An older activity's token must not clear a newer one.
    if (state->current != index) return;
    state->current.reset();
    state->changed();
  });
}

std::optional<UserActivity> FakeHandoff::current() const {
  if (!state_->current) return std::nullopt;
  return state_->published[*state_->current];
}

ObserverToken FakeHandoff::observe(std::function<void()> changed) {
  const std::uint64_t id = ++state_->lastObserver;
  state_->observers.emplace(id, std::move(changed));
  return ObserverToken([weak = std::weak_ptr<State>(state_), id] {
    if (auto state = weak.lock()) state->observers.erase(id);
  });
}

}  // namespace tessline::platform::fake
