#pragma once

#include <memory>
#include <string_view>

#include "platform/MainLoop.h"
#include "platform/Power.h"

namespace tessline::services {

// Keeps the machine awake while sharing runs on mains power: the host starts it when sharing
// goes online and stops it first thing when sharing stops. While running, it looks at the power
// source at once and then every 15 s, and holds idle sleep off exactly while the machine runs on
// mains; on a battery, a UPS or an unknown source it holds nothing.
//
// Main loop only. Made with `make`; the timer holds it weakly. `loop` and `power` outlive it.
class SharingPower : public std::enable_shared_from_this<SharingPower> {
 public:
  static constexpr double recheckInterval = 15.0;  // seconds
  static constexpr std::string_view holdReason = "Tessline sharing is on";

  static std::shared_ptr<SharingPower> make(platform::MainLoop& loop, platform::Power& power);
  SharingPower(const SharingPower&) = delete;
  SharingPower& operator=(const SharingPower&) = delete;
  ~SharingPower();

  // Stops, then looks at the power source at once and every `recheckInterval` after.
  void start();
  // Ends the timer and releases any hold. Nothing happens when already stopped.
  void stop();
  // Holds on mains, releases otherwise.
  void refresh();

  bool running() const { return timer_.active(); }
  bool holding() const { return hold_ != nullptr; }

 private:
  struct Token {};

 public:
  SharingPower(Token, platform::MainLoop& loop, platform::Power& power) : loop_(loop), power_(power) {}

 private:
  platform::MainLoop& loop_;
  platform::Power& power_;
  std::unique_ptr<platform::Power::Hold> hold_;  // `activity`
  platform::TaskHandle timer_;
  // Counts the runs: a tick whose task was queued by an earlier run finds another number.
  unsigned run_ = 0;
};

}  // namespace tessline::services
