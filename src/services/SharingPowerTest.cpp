#include "services/SharingPower.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/fake/FakeLoop.h"
#include "platform/fake/FakePower.h"

namespace tessline::services {
namespace {

using platform::Power;

class SharingPowerTest : public ::testing::Test {
 protected:
  platform::fake::FakeLoop loop;
  platform::fake::FakePower power;
  std::shared_ptr<SharingPower> sharingPower = SharingPower::make(loop, power);
};

TEST_F(SharingPowerTest, OnlyMainsHolds) {
  struct Case {
    const char* name;
    std::optional<Power::Source> source;
    bool holds;
  };
  for (const Case& c : {Case{"mains", Power::Source::mains, true}, Case{"battery", Power::Source::battery, false},
                        Case{"ups", Power::Source::ups, false}, Case{"no answer", std::nullopt, false}}) {
    SCOPED_TRACE(c.name);
    power.setSource(c.source);
    sharingPower->start();
    EXPECT_EQ(sharingPower->holding(), c.holds);
    EXPECT_EQ(power.held(), c.holds ? 1 : 0);
    sharingPower->stop();
    EXPECT_EQ(power.held(), 0);
  }
  for (const std::string& reason : power.reasons()) EXPECT_EQ(reason, "Tessline sharing is on");
}

TEST_F(SharingPowerTest, FollowsThePowerSourceWithinFifteenSeconds) {
  power.setSource(Power::Source::battery);
  sharingPower->start();
  EXPECT_EQ(power.held(), 0);

  // Plugged in just after the start: held at the next tick, not before.
  loop.advance(1.0);
  power.setSource(Power::Source::mains);
  loop.advance(13.9);
  EXPECT_EQ(power.held(), 0);
  loop.advance(0.1);
  EXPECT_EQ(power.held(), 1);

  // Further ticks on mains keep the one hold.
  loop.advance(45.0);
  EXPECT_EQ(power.held(), 1);
  EXPECT_EQ(power.reasons().size(), 1u);

  // Unplugged: released within 15 s.
  power.setSource(Power::Source::battery);
  loop.advance(15.0);
  EXPECT_EQ(power.held(), 0);
  // A source that cannot be told releases too, and holds nothing afterwards.
  power.setSource(Power::Source::mains);
  loop.advance(15.0);
  EXPECT_EQ(power.held(), 1);
  power.setSource(std::nullopt);
  loop.advance(15.0);
  EXPECT_EQ(power.held(), 0);
}

TEST_F(SharingPowerTest, TwoStartsLeaveOneTimerAndOneHold) {
  sharingPower->start();
  loop.advance(5.0);
  sharingPower->start();
  EXPECT_EQ(power.held(), 1);
  EXPECT_EQ(loop.pendingCount(), 1u);
  // The timer was set anew: its ticks count from the second start.
  const int before = power.queries();
  loop.advance(10.0);
  EXPECT_EQ(power.queries(), before);
  loop.advance(5.0);
  EXPECT_EQ(power.queries(), before + 1);
  EXPECT_EQ(power.held(), 1);
}

TEST_F(SharingPowerTest, StopWhenStoppedDoesNothing) {
  sharingPower->stop();
  EXPECT_FALSE(sharingPower->running());
  EXPECT_EQ(power.queries(), 0);
  sharingPower->start();
  sharingPower->stop();
  sharingPower->stop();
  EXPECT_EQ(power.held(), 0);
  EXPECT_EQ(loop.pendingCount(), 0u);
  loop.advance(60.0);
  EXPECT_EQ(power.held(), 0);
}

TEST_F(SharingPowerTest, ATickQueuedBeforeStopIsIgnored) {
  power.setSource(Power::Source::battery);
  sharingPower->start();
  // Due at the same moment as the first tick and scheduled after it: the tick's task is already
  // queued when `stop` runs.
  loop.after(platform::seconds(SharingPower::recheckInterval), [&] {
    power.setSource(Power::Source::mains);
    sharingPower->stop();
  });
  loop.advance(SharingPower::recheckInterval);
  loop.runUntilIdle();
  EXPECT_EQ(power.held(), 0);
  EXPECT_FALSE(sharingPower->holding());
}

TEST_F(SharingPowerTest, ATickAfterTheObjectIsGoneDoesNothing) {
  sharingPower->start();
  EXPECT_EQ(power.held(), 1);
  sharingPower.reset();
  EXPECT_EQ(power.held(), 0);
  loop.advance(30.0);
  EXPECT_EQ(power.held(), 0);
}

}  // namespace
}  // namespace tessline::services
