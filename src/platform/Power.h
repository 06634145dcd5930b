#pragma once

#include <memory>
#include <optional>
#include <string_view>

namespace tessline::platform {

// Keeping the machine awake while sharing, and what powers it. Main loop only.
class Power {
 public:
  enum class Source { mains, battery, ups };

  // One hold on idle system sleep. Destroying it releases the hold; the display may still sleep
  // and the screen saver still start while it is held. A hold may outlive the Power that made it.
  class Hold {
   public:
    virtual ~Hold() = default;
  };

  virtual ~Power() = default;

  // Keeps the system from sleeping when idle until the hold is destroyed; `reason` is what the
  // system shows where it lists holds. Returns at once and never fails: a system that cannot
  // take the hold (or takes it later) returns a hold all the same.
  virtual std::unique_ptr<Hold> holdAwake(std::string_view reason) = 0;
  // What powers the machine now; none when the system cannot tell.
  virtual std::optional<Source> source() const = 0;
};

}  // namespace tessline::platform
