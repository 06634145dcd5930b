/*
 * Checks what each observer hears when the list changes while it is being told, and that tokens
 * and list may go in either order. The parameterised test runs one scenario per case: b's callback
 * changes the shared registry in round 1, and the log of name plus round number must match
 * exactly. Two plain tests cover a callback that destroys its own registration, and the lifetimes
 * of token and list.
 */
#include "platform/ObserverList.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessline::platform {
namespace {

// Three observers, a, b and c, registered in that order; b does something while it is told, and
// the list is told twice.
struct Registry {
  // Optional so that a case can destroy the list while it is notifying.
  std::optional<ObserverList<int>> list{std::in_place};
  std::vector<ObserverToken> tokens;  // a, b, c, then any added
  std::vector<std::string> heard;
};

struct DuringCase {
  const char* name;
  std::function<void(Registry&)> whileToldB;
  std::vector<std::string> heard;
};

class ObserverListDuringNotify : public ::testing::TestWithParam<DuringCase> {};

TEST_P(ObserverListDuringNotify, ObserversHeardAreThoseRegisteredAndNotCancelledBeforeTheirTurn) {
  Registry registry;
  for (const std::string name : {"a", "b", "c"}) {
    registry.tokens.push_back(registry.list->add([&registry, name](int round) {
      registry.heard.push_back(name + std::to_string(round));
      // Limited to round 1, so the second round shows only the lasting effect; otherwise the
      // adding case would register another observer in round 2.
      if (name == "b" && round == 1) GetParam().whileToldB(registry);
    }));
  }
  // Taken before the first round, because a case may empty the optional while `notify` is still
  // running.
  auto* list = &*registry.list;
  list->notify(1);
  if (registry.list) list->notify(2);
  EXPECT_EQ(registry.heard, GetParam().heard);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ObserverListDuringNotify,
    ::testing::Values(
        DuringCase{"Nothing", [](Registry&) {}, {"a1", "b1", "c1", "a2", "b2", "c2"}},
        DuringCase{"CancelsItself", [](Registry& r) { r.tokens[1].cancel(); }, {"a1", "b1", "c1", "a2", "c2"}},
        DuringCase{"CancelsOneStillToCome", [](Registry& r) { r.tokens[2].cancel(); }, {"a1", "b1", "a2", "b2"}},
        DuringCase{"CancelsOneAlreadyTold", [](Registry& r) { r.tokens[0].cancel(); }, {"a1", "b1", "c1", "b2", "c2"}},
        DuringCase{"DropsEveryToken", [](Registry& r) { r.tokens.clear(); }, {"a1", "b1"}},
        DuringCase{"AddsOneThatWaitsForTheNext",
                   [](Registry& r) {
                     // The ids due were collected before b ran, so d misses round 1 and is first
                     // heard as "d2".
                     r.tokens.push_back(r.list->add([&r](int round) { r.heard.push_back("d" + std::to_string(round)); }));
                   },
                   {"a1", "b1", "c1", "a2", "b2", "c2", "d2"}},
        DuringCase{"DestroysTheList", [](Registry& r) { r.list.reset(); }, {"a1", "b1", "c1"}}),
    [](const ::testing::TestParamInfo<DuringCase>& info) { return std::string(info.param.name); });

TEST(ObserverList, ARunningObserverThatCancelsItselfStaysAliveUntilItReturns) {
  ObserverList<> list;
  ObserverToken token;
  auto captured = std::make_shared<std::string>("still here");
  std::string seen;
  token = list.add([&token, &seen, captured] {
    token.cancel();  // drops the last registration of this very function
    seen = *captured;
  });
  // Leaves the closure as the string's only owner, so the string lives just as long as the closure
  // does.
  captured.reset();
  list.notify();
  EXPECT_EQ(seen, "still here");
  EXPECT_EQ(list.size(), 0u);
}

TEST(ObserverList, ATokenMayOutliveTheListAndTheListItsTokens) {
  ObserverToken outliving;
  {
    ObserverList<> list;
    outliving = list.add([] {});
    {
      ObserverToken dropped = list.add([] {});
      EXPECT_EQ(list.size(), 2u);
    }
    EXPECT_EQ(list.size(), 1u) << "a destroyed token unregisters";
  }
  // `active` tells only whether the token still holds its cancel function, not whether the list
  // exists.
  EXPECT_TRUE(outliving.active());
  outliving.cancel();  // must not touch the list that is gone
  EXPECT_FALSE(outliving.active());
}

}  // namespace
}  // namespace tessline::platform
