/*
 * Checks how registrations and their tokens behave when events are fired: which handlers run, when
 * a token ends its registration, and what moving, reassigning or outliving does to it. Handlers
 * run inside `fire`, so each test can compare its counters straight after the call.
 */
#include "platform/fake/FakeSystemEvents.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace tessline::platform::fake {
namespace {

using Event = SystemEvents::Event;

TEST(FakeSystemEvents, HandlersHearTheirOwnEventUntilTheTokenEnds) {
  FakeSystemEvents events;
  std::vector<int> heard;
  ObserverToken lock = events.observe(Event::screenLocked, [&] { heard.push_back(1); });
  std::optional<ObserverToken> sleep(events.observe(Event::systemWillSleep, [&] { heard.push_back(2); }));

  events.fire(Event::screenLocked);
  // Nothing observes this event, so it must add nothing to `heard`.
  events.fire(Event::screenSaverStarted);
  events.fire(Event::systemWillSleep);
  EXPECT_EQ(heard, (std::vector<int>{1, 2}));

  sleep.reset();  // destroyed: unregistered
  lock.cancel();
  // A second cancel must be harmless.
  lock.cancel();
  events.fire(Event::screenLocked);
  events.fire(Event::systemWillSleep);
  EXPECT_EQ(heard, (std::vector<int>{1, 2}));
  EXPECT_EQ(events.observerCount(Event::screenLocked), 0u);
}

TEST(FakeSystemEvents, MovingATokenKeepsOneRegistrationAndAssignmentEndsTheOld) {
  FakeSystemEvents events;
  int first = 0, second = 0;
  ObserverToken token = events.observe(Event::screenLocked, [&] { ++first; });
  // The registration follows the token: one handler call and a count of 1 show that the move
  // neither dropped nor doubled it.
  ObserverToken moved = std::move(token);
  events.fire(Event::screenLocked);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(events.observerCount(Event::screenLocked), 1u);

  // Assigning over a live token ends its registration, so `first` stays at 1 while `second`
  // becomes 1.
  moved = events.observe(Event::screenLocked, [&] { ++second; });
  events.fire(Event::screenLocked);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
}

TEST(FakeSystemEvents, AHandlerMayCancelOthersOrItselfWhileTheEventIsDelivered) {
  FakeSystemEvents events;
  std::vector<int> heard;
  ObserverToken second;
  // Capturing `first` inside its own initializer works because the handler runs only at `fire`,
  // once both tokens are assigned.
  ObserverToken first = events.observe(Event::screenParametersChanged, [&] {
    heard.push_back(1);
    second.cancel();
    first.cancel();
  });
  second = events.observe(Event::screenParametersChanged, [&] { heard.push_back(2); });
  events.fire(Event::screenParametersChanged);
  events.fire(Event::screenParametersChanged);
  // A single 1 shows that the cancelled second handler was skipped within the same delivery, and
  // that the first did not run again.
  EXPECT_EQ(heard, (std::vector<int>{1}));
}

TEST(FakeSystemEvents, ATokenMayOutliveTheEvents) {
  ObserverToken token;
  {
    FakeSystemEvents events;
    token = events.observe(Event::applicationWillTerminate, [] {});
  }
  EXPECT_TRUE(token.active());
  token.cancel();  // must not touch the destroyed registry
  EXPECT_FALSE(token.active());
}

}  // namespace
}  // namespace tessline::platform::fake
