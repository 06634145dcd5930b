/*
 * Checks that publishing replaces the current activity, that a token withdraws only the activity
 * it was given for, and that an observer hears of changes until it cancels. The counter is read
 * straight after each call with no loop turned in between, so the tests rely on observers being
 * called before `publish` or `cancel` returns.
 */
#include "platform/linux/InProcessHandoff.h"

#include <gtest/gtest.h>

namespace tessline::platform::desktop {
namespace {

UserActivity activityTitled(std::string title) {
  UserActivity activity;
  activity.type = "com.harborlanterns.corvidale.approve";
  activity.title = std::move(title);
  activity.userInfo["invitation"] = toBytes("{}");
  return activity;
}

TEST(InProcessHandoff, PublishesUntilInvalidatedAndAReplacedTokenLeavesTheNewOneAlone) {
  InProcessHandoff handoff;
  int changes = 0;
  ObserverToken watching = handoff.observe([&] { ++changes; });
  EXPECT_FALSE(handoff.current());

  ObserverToken first = handoff.publish(activityTitled("Pair with A"));
  ASSERT_TRUE(handoff.current());
  EXPECT_EQ(handoff.current()->title, "Pair with A");
  ObserverToken second = handoff.publish(activityTitled("Pair with B"));
  // One call for each publish: registering the observer made none, and replacing an activity
  // counts as one change, not two.
  EXPECT_EQ(changes, 2);

  first.cancel();
  ASSERT_TRUE(handoff.current()) << "the replaced offer's token does not take the new one down";
  EXPECT_EQ(handoff.current()->title, "Pair with B");
  EXPECT_EQ(changes, 2);

  second.cancel();
  EXPECT_FALSE(handoff.current());
  EXPECT_EQ(changes, 3);
  watching.cancel();
  ObserverToken third = handoff.publish(activityTitled("Pair with C"));
  EXPECT_EQ(changes, 3) << "a cancelled observer hears nothing";
}

TEST(InProcessHandoff, ATokenMayOutliveIt) {
  ObserverToken token;
  {
    InProcessHandoff handoff;
    // The token leaves the block while its handoff is destroyed there, so it is still active with
    // nothing left to withdraw.
    token = handoff.publish(activityTitled("Pair with A"));
  }
  EXPECT_TRUE(token.active());
  token.cancel();  // after the Handoff is gone: nothing to reach, nothing touched
  EXPECT_FALSE(token.active());
}

}  // namespace
}  // namespace tessline::platform::desktop
