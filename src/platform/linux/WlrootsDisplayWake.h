#pragma once

#include <memory>
#include <string>

#include "platform/DisplayWake.h"
#include "platform/Result.h"
#include "platform/linux/WlrootsConnection.h"

struct zwlr_output_power_manager_v1;

namespace tessline::platform::desktop {

class WlrootsInput;

// Wakes a wlroots desktop as the user touching it would: every output that output power
// management reports off is turned on, and a pointer motion of no distance through the host's
// virtual pointer counts as seat activity, which restarts the compositor's idle count and that of
// its idle clients (swayidle, which blanks and locks the screen). The activity name has no place
// here. Main loop only: it has its own connection for output power; `input` is the host's.
class WlrootsDisplayWake final : public DisplayWake {
 public:
  // `display` as WAYLAND_DISPLAY takes it; empty: $WAYLAND_DISPLAY. Fails when nothing answers.
  static Result<std::unique_ptr<WlrootsDisplayWake>> open(const std::string& display,
                                                          std::shared_ptr<WlrootsInput> input);
  ~WlrootsDisplayWake() override;
  WlrootsDisplayWake(const WlrootsDisplayWake&) = delete;
  WlrootsDisplayWake& operator=(const WlrootsDisplayWake&) = delete;

  // True when the activity reached the compositor and every output is on afterwards; false when
  // an output stays off (the compositor refused) or the compositor could not be told.
  bool declareUserActivity(const std::string& activityName) override;

 private:
  WlrootsDisplayWake(std::unique_ptr<WlrootsConnection> connection, std::shared_ptr<WlrootsInput> input)
      : connection_(std::move(connection)), input_(std::move(input)) {}
  bool outputsOn();

  std::unique_ptr<WlrootsConnection> connection_;
  std::shared_ptr<WlrootsInput> input_;
  zwlr_output_power_manager_v1* power_ = nullptr;  // null where the compositor has none
};

}  // namespace tessline::platform::desktop
