/*
 * Shares one current activity between publishers and observers through a common state. Tokens hold
 * that state weakly, so they may outlive it.
 */
#include "platform/linux/InProcessHandoff.h"

namespace tessline::platform::desktop {

void InProcessHandoff::State::changed() const {
  const auto observersNow = observers;  // an observer may cancel itself
  for (const auto& [id, observer] : observersNow) observer();
}

ObserverToken InProcessHandoff::publish(UserActivity activity) {
  state_->current = std::move(activity);
  const std::uint64_t serial = ++state_->serial;
  state_->changed();
  return ObserverToken([weak = std::weak_ptr<State>(state_), serial] {
    auto state = weak.lock();
    // An older token must not withdraw a newer activity: after publishing serials 1 and 2, the
    // token for 1 does nothing.
    if (!state || state->serial != serial || !state->current) return;
    state->current.reset();
    state->changed();
  });
}

ObserverToken InProcessHandoff::observe(std::function<void()> changed) {
  // Numbers are not reused, so a token erases its own observer.
  const std::uint64_t id = ++state_->lastObserver;
  state_->observers.emplace(id, std::move(changed));
  return ObserverToken([weak = std::weak_ptr<State>(state_), id] {
    if (auto state = weak.lock()) state->observers.erase(id);
  });
}

}  // namespace tessline::platform::desktop
