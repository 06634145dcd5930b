#include "platform/linux/WlrootsDisplayWake.h"

#include <wayland-client.h>

#include <optional>

#include "platform/linux/WlrootsInput.h"
#include "wlr-output-power-management-unstable-v1-client.h"

namespace tessline::platform::desktop {

namespace {

// An output's power as the compositor last told it; `failed` once it refused or the output went.
struct OutputPower {
  std::optional<std::uint32_t> mode;
  bool failed = false;
};

constexpr zwlr_output_power_v1_listener powerListener = {
    .mode = [](void* data, zwlr_output_power_v1*, std::uint32_t mode) { static_cast<OutputPower*>(data)->mode = mode; },
    .failed = [](void* data, zwlr_output_power_v1*) { static_cast<OutputPower*>(data)->failed = true; },
};

}  // namespace

Result<std::unique_ptr<WlrootsDisplayWake>> WlrootsDisplayWake::open(const std::string& display,
                                                                   std::shared_ptr<WlrootsInput> input) {
  auto connection = WlrootsConnection::open(display);
  if (!connection) return connection.error();
  std::unique_ptr<WlrootsDisplayWake> wake(new WlrootsDisplayWake(std::move(*connection), std::move(input)));
  wake->power_ = static_cast<zwlr_output_power_manager_v1*>(
      wake->connection_->bindGlobal(&zwlr_output_power_manager_v1_interface, 1));
  return wake;
}

WlrootsDisplayWake::~WlrootsDisplayWake() {
  if (power_) zwlr_output_power_manager_v1_destroy(power_);
}

bool WlrootsDisplayWake::outputsOn() {
  if (!connection_->roundtrip()) return false;  // outputs that came or went since
  if (!power_) return true;                     // nothing to turn on: the activity alone
  bool allOn = true;
  for (const WlrootsConnection::Output& output : connection_->outputs()) {
    OutputPower state;
    zwlr_output_power_v1* power = zwlr_output_power_manager_v1_get_output_power(power_, output.output);
    zwlr_output_power_v1_add_listener(power, &powerListener, &state);
    // The compositor tells the mode at once; an output that is off is asked on, and counts once
    // the compositor says so.
    if (connection_->roundtrip() && !state.failed && state.mode == ZWLR_OUTPUT_POWER_V1_MODE_OFF) {
      zwlr_output_power_v1_set_mode(power, ZWLR_OUTPUT_POWER_V1_MODE_ON);
      connection_->roundtrip();
    }
    allOn = allOn && !state.failed && state.mode == ZWLR_OUTPUT_POWER_V1_MODE_ON;
    zwlr_output_power_v1_destroy(power);
  }
  // Sent now: while an output's power object lives, the compositor refuses one to anybody else
  // (an idle client turning the screen off).
  wl_display_flush(connection_->display());
  return allOn;
}

bool WlrootsDisplayWake::declareUserActivity(const std::string&) {
  // Activity first: an idle client that turned the outputs off turns them on again itself.
  const bool active = input_ && input_->nudge();
  const bool lit = outputsOn();
  return active && lit;
}

}  // namespace tessline::platform::desktop
