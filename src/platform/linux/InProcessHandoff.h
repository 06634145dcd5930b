#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "platform/Handoff.h"

namespace tessline::platform::desktop {

// Linux has no Handoff: the activity is published in this process alone, for the sharing window
// and the command line to show. Main loop only.
class InProcessHandoff final : public Handoff {
 public:
  ObserverToken publish(UserActivity activity) override;
  std::optional<UserActivity> current() const override { return state_->current; }
  ObserverToken observe(std::function<void()> changed) override;

 private:
  struct State {
    std::optional<UserActivity> current;
    std::uint64_t serial = 0;  // of the current activity: a replaced one's token leaves it alone
    std::uint64_t lastObserver = 0;
    std::map<std::uint64_t, std::function<void()>> observers;
    void changed() const;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tessline::platform::desktop
