/*
 * Exercises the in-memory store through the typed setters and readers it inherits. Three rules are
 * pinned down: a setter stores the type of its argument, a reader asking for another type gets
 * nothing, and the log holds sets and removes but not seeds.
 */
#include "platform/fake/FakeDefaults.h"

#include <gtest/gtest.h>

namespace tessline::platform::fake {
namespace {

TEST(FakeDefaults, EachSetOverloadStoresTheTypeItsArgumentNames) {
  FakeDefaults defaults;
  defaults.set("flag", true);
  defaults.set("count", 3);
  // Needs more than 32 bits, so narrowing to int would lose it.
  defaults.set("big", std::int64_t{1} << 40);
  defaults.set("time", 1.5);
  // A literal's pointer converts to bool more readily than to std::string; reading it back as text
  // proves it was not stored as a flag.
  defaults.set("literal", "control");
  defaults.set("view", std::string_view("viewOnly"));
  defaults.set("string", std::string("text"));
  defaults.set("bytes", Bytes{1, 2});
  defaults.set("list", Defaults::TextList{"a"});
  defaults.set("map", Defaults::TextMap{{"k", "v"}});

  EXPECT_EQ(defaults.boolValue("flag"), true);
  EXPECT_EQ(defaults.integer("count"), 3);
  EXPECT_EQ(defaults.integer("big"), std::int64_t{1} << 40);
  EXPECT_EQ(defaults.doubleValue("time"), 1.5);
  EXPECT_EQ(defaults.text("literal"), "control");
  EXPECT_EQ(defaults.text("view"), "viewOnly");
  EXPECT_EQ(defaults.text("string"), "text");
  EXPECT_EQ(defaults.data("bytes"), (Bytes{1, 2}));
  EXPECT_EQ(defaults.textList("list"), (Defaults::TextList{"a"}));
  EXPECT_EQ(defaults.textMap("map"), (Defaults::TextMap{{"k", "v"}}));
}

TEST(FakeDefaults, AReaderOfAnotherTypeGetsNothing) {
  FakeDefaults defaults({{"flag", true},
                         {"count", std::int64_t{1}},
                         {"time", 1.0},
                         {"text", std::string("true")},
                         {"list", Defaults::TextList{"k", "v"}}});
  EXPECT_FALSE(defaults.integer("flag"));
  EXPECT_FALSE(defaults.text("flag"));
  // No numeric conversion either: a stored 1 reads neither as true nor as 1.0.
  EXPECT_FALSE(defaults.boolValue("count"));
  EXPECT_FALSE(defaults.doubleValue("count"));
  EXPECT_FALSE(defaults.integer("time"));
  // Text that spells a boolean is not parsed.
  EXPECT_FALSE(defaults.boolValue("text"));
  EXPECT_FALSE(defaults.data("text"));
  EXPECT_FALSE(defaults.textMap("list"));
  EXPECT_FALSE(defaults.text("absent"));
}

TEST(FakeDefaults, RecordsWritesButNotSeeds) {
  FakeDefaults defaults;
  defaults.seed("a", std::string("x"));
  defaults.set("b", false);
  defaults.remove("a");
  EXPECT_EQ(defaults.writes(), (std::vector<FakeDefaults::Write>{{"b", Defaults::Value(false)}, {"a", std::nullopt}}));
  EXPECT_FALSE(defaults.value("a"));
}

}  // namespace
}  // namespace tessline::platform::fake
