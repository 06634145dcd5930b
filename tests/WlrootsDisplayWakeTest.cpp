// Waking a wlroots desktop against a real headless sway (see HeadlessSway.h). An idle client of
// the test's own watches the seat through KDE's idle protocol, as swayidle does before it blanks
// or locks the screen: it is told "idle" once the seat has been still for a while, and "resumed"
// at the next activity on the seat.
//
// sway 1.7 cannot switch a headless output off (wlroots refuses to disable one), so the outputs
// are on throughout here, and the wake must find and leave them so.

#include <gtest/gtest.h>

#include <wayland-client.h>

#include <QCoreApplication>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "idle-client.h"
#include "platform/linux/WlrootsConnection.h"
#include "platform/linux/WlrootsDisplayWake.h"
#include "platform/linux/WlrootsInput.h"
#include "support/SwayInputSuite.h"
#include "wlr-output-power-management-unstable-v1-client.h"

namespace tessline::platform::desktop {
namespace {

using namespace std::chrono_literals;
using testing::HeadlessSway;

// An idle timer on the seat, on a connection of its own.
class IdleWatch {
 public:
  IdleWatch(const std::string& display, std::uint32_t milliseconds) {
    auto connection = WlrootsConnection::open(display);
    if (!connection) return;
    connection_ = std::move(*connection);
    idle_ = static_cast<org_kde_kwin_idle*>(connection_->bindGlobal(&org_kde_kwin_idle_interface, 1));
    if (!idle_ || !connection_->seat()) return;
    timeout_ = org_kde_kwin_idle_get_idle_timeout(idle_, connection_->seat(), milliseconds);
    static constexpr org_kde_kwin_idle_timeout_listener listener = {
        .idle = [](void* data, org_kde_kwin_idle_timeout*) { static_cast<IdleWatch*>(data)->isIdle_ = true; },
        .resumed = [](void* data, org_kde_kwin_idle_timeout*) { static_cast<IdleWatch*>(data)->resumed_ = true; },
    };
    org_kde_kwin_idle_timeout_add_listener(timeout_, &listener, this);
    connection_->roundtrip();
  }
  ~IdleWatch() {
    if (timeout_) org_kde_kwin_idle_timeout_release(timeout_);
    if (idle_) org_kde_kwin_idle_destroy(idle_);
  }

  bool watching() const { return timeout_ != nullptr; }
  // Reads what the compositor sent until `condition` holds or `limit` passes.
  template <class Condition>
  bool waitFor(Condition condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() >= deadline || !connection_->roundtrip()) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  bool idle() const { return isIdle_; }
  bool resumed() const { return resumed_; }

 private:
  std::unique_ptr<WlrootsConnection> connection_;
  org_kde_kwin_idle* idle_ = nullptr;
  org_kde_kwin_idle_timeout* timeout_ = nullptr;
  bool isIdle_ = false, resumed_ = false;
};

// The power mode of every output, as another client asks it; none when it cannot be told.
std::optional<bool> allOutputsOn(const std::string& display) {
  auto connection = WlrootsConnection::open(display);
  if (!connection) return std::nullopt;
  auto* manager = static_cast<zwlr_output_power_manager_v1*>(
      (*connection)->bindGlobal(&zwlr_output_power_manager_v1_interface, 1));
  if (!manager) return std::nullopt;
  bool on = true;
  for (const auto& output : (*connection)->outputs()) {
    std::optional<std::uint32_t> mode;
    auto* power = zwlr_output_power_manager_v1_get_output_power(manager, output.output);
    static constexpr zwlr_output_power_v1_listener listener = {
        .mode = [](void* data, zwlr_output_power_v1*,
                   std::uint32_t told) { *static_cast<std::optional<std::uint32_t>*>(data) = told; },
        .failed = [](void*, zwlr_output_power_v1*) {},
    };
    zwlr_output_power_v1_add_listener(power, &listener, &mode);
    (*connection)->roundtrip();
    if (!mode) return std::nullopt;
    on = on && *mode == ZWLR_OUTPUT_POWER_V1_MODE_ON;
    zwlr_output_power_v1_destroy(power);
  }
  zwlr_output_power_manager_v1_destroy(manager);
  return on;
}

class WlrootsDisplayWakeTest : public testing::SwayInputSuite {};

// A seat gone idle resumes at the wake, and not before it: the wake is activity on the seat as
// the user's would be. The outputs are on, and stay so.
TEST_F(WlrootsDisplayWakeTest, AnIdleSeatResumesAtTheWakeAndTheOutputsAreOn) {
  auto wake = WlrootsDisplayWake::open(sway_->waylandDisplay(), input_);
  ASSERT_TRUE(wake) << wake.error().description;
  IdleWatch watch(sway_->waylandDisplay(), 500);
  ASSERT_TRUE(watch.watching()) << "sway offers no idle protocol";
  ASSERT_TRUE(watch.waitFor([&] { return watch.idle(); }, 20s)) << "the seat never went idle";
  EXPECT_FALSE(watch.waitFor([&] { return watch.resumed(); }, 1500ms)) << "resumed with nobody touching it";

  EXPECT_TRUE((*wake)->declareUserActivity("Tessline"));
  EXPECT_TRUE(watch.waitFor([&] { return watch.resumed(); }, 10s)) << "the wake was no activity on the seat";
  EXPECT_EQ(allOutputsOn(sway_->waylandDisplay()), true);
}

// Without a way to act on the seat, or once the compositor is gone, nothing happened: false.
TEST_F(WlrootsDisplayWakeTest, FailsWhenTheActivityCannotReachTheSeat) {
  auto withoutInput = WlrootsDisplayWake::open(sway_->waylandDisplay(), nullptr);
  ASSERT_TRUE(withoutInput);
  IdleWatch watch(sway_->waylandDisplay(), 500);
  ASSERT_TRUE(watch.waitFor([&] { return watch.idle(); }, 20s));
  EXPECT_FALSE((*withoutInput)->declareUserActivity("Tessline"));
  EXPECT_FALSE(watch.waitFor([&] { return watch.resumed(); }, 1500ms));

  auto wake = WlrootsDisplayWake::open(sway_->waylandDisplay(), input_);
  ASSERT_TRUE(wake);
  sway_.reset();
  EXPECT_FALSE((*wake)->declareUserActivity("Tessline"));
}

}  // namespace
}  // namespace tessline::platform::desktop
