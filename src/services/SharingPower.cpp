#include "services/SharingPower.h"

namespace tessline::services {

std::shared_ptr<SharingPower> SharingPower::make(platform::MainLoop& loop, platform::Power& power) {
  return std::make_shared<SharingPower>(Token{}, loop, power);
}

SharingPower::~SharingPower() { timer_.cancel(); }

void SharingPower::start() {
  stop();
  refresh();
  const unsigned run = ++run_;
  const std::weak_ptr<SharingPower> weak = weak_from_this();
  timer_ = loop_.every(platform::seconds(recheckInterval), [weak, run, &loop = loop_] {
    loop.post([weak, run] {
      auto self = weak.lock();
      // A tick queued just before `stop()` (or before a new `start()`) must not take a hold
      // that nothing would release.
      if (self && self->timer_.active() && self->run_ == run) self->refresh();
    });
  });
}

void SharingPower::stop() {
  timer_.cancel();
  timer_ = {};
  hold_.reset();
}

void SharingPower::refresh() {
  if (power_.source() == platform::Power::Source::mains) {
    if (!hold_) hold_ = power_.holdAwake(holdReason);
    return;
  }
  hold_.reset();
}

}  // namespace tessline::services
