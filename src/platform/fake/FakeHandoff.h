#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Handoff.h"

namespace tessline::platform::fake {

// Publishes in memory and records every activity it was given, in order.
class FakeHandoff final : public Handoff {
 public:
  ObserverToken publish(UserActivity activity) override;
  std::optional<UserActivity> current() const override;
  ObserverToken observe(std::function<void()> changed) override;

  const std::vector<UserActivity>& published() const { return state_->published; }
  // Tokens cancelled (activities invalidated) so far.
  std::size_t invalidations() const { return state_->invalidations; }

 private:
  struct State {
    std::vector<UserActivity> published;
    std::optional<std::size_t> current;  // index into `published`
    std::size_t invalidations = 0;
    std::uint64_t lastObserver = 0;
    std::map<std::uint64_t, std::function<void()>> observers;
    void changed() const;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tessline::platform::fake
