/*
 * Checks the name lookups from three sides: whole presses with their flags, the codes that are
 * easiest to get wrong, and the complete set of names. Expected codes and flags are written as
 * literals rather than taken from the tables, so a wrong table entry shows up as a failure.
 */
#include "control/KeyTable.h"

#include <gtest/gtest.h>

#include <set>

namespace tessline::control {
namespace {

struct PressCase {
  const char* key;
  std::vector<std::string> modifiers;
  // Empty when the press must be refused.
  std::optional<KeyPress> expected;
};

class KeyPressNamed : public testing::TestWithParam<PressCase> {};

TEST_P(KeyPressNamed, GivesTheCodeAndFlagsOrNothing) {
  const auto& c = GetParam();
  EXPECT_EQ(keyPressNamed(c.key, c.modifiers), c.expected);
}

// The flags add up by OR: cmd 0x100000 with shift 0x20000 is 0x120000, and all four together are
// 0x1E0000. The "a" case proves that code 0 counts as a key and not as a failed lookup.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyPressNamed,
    testing::Values(PressCase{"F5", {"cmd", "shift"}, KeyPress{96, 0x120000}},
                    PressCase{"a", {}, KeyPress{0, 0}},
                    PressCase{"space", {"cmd", "opt", "ctrl", "shift"}, KeyPress{49, 0x1E0000}},
                    PressCase{"z", {"cmd", "cmd"}, KeyPress{6, 0x100000}},
                    // names match exactly and case-sensitively
                    PressCase{"f5", {"cmd", "shift"}, std::nullopt},
                    PressCase{"Return", {}, std::nullopt},
                    PressCase{"A", {}, std::nullopt},
                    PressCase{"", {}, std::nullopt},
                    // a modifier spelled out, or in another case, cancels the press
                    PressCase{"F5", {"command"}, std::nullopt},
                    PressCase{"F5", {"cmd", "Shift"}, std::nullopt},
                    // at most four modifiers, even when they repeat
                    PressCase{"a", {"cmd", "cmd", "opt", "ctrl", "shift"}, std::nullopt}));

TEST(KeyCodeNamed, FollowsTheAnsiLayoutWhereItIsIrregular) {
  const std::pair<const char*, std::uint16_t> cases[] = {
      {"b", 11},  {"6", 22},  {"5", 23},  {"9", 25},      {"0", 29},       {"]", 30},
      {"'", 39},  {"\\", 42}, {"`", 50},  {"delete", 51}, {"escape", 53},  {"F1", 122},
      {"F3", 99}, {"F4", 118}, {"F11", 103}, {"F12", 111}, {"down", 125}, {"up", 126},
  };
  for (const auto& [name, code] : cases) EXPECT_EQ(keyCodeNamed(name), code) << name;
}

TEST(KeyCodeNamed, NamesSixtyEightDistinctKeys) {
  const char* names[] = {"a", "s", "d", "f", "h", "g", "z", "x", "c", "v", "b", "q", "w", "e",
                         "r", "y", "t", "1", "2", "3", "4", "6", "5", "9", "7", "8", "0", "o",
                         "u", "i", "p", "l", "j", "k", "n", "m", "=", "-", "]", "[", "'", ";",
                         "\\", ",", "/", ".", "`", "tab", "space", "return", "escape", "delete",
                         "left", "right", "down", "up", "F1", "F2", "F3", "F4", "F5", "F6", "F7",
                         "F8", "F9", "F10", "F11", "F12"};
  // A set drops repeats, so reaching 68 shows that no two names share a code.
  std::set<std::uint16_t> codes;
  for (const char* name : names) {
    const auto code = keyCodeNamed(name);
    // ASSERT stops the test here, before an empty optional would be dereferenced below.
    ASSERT_TRUE(code) << name;
    codes.insert(*code);
  }
  EXPECT_EQ(codes.size(), 68u);
}

}  // namespace
}  // namespace tessline::control
