/*
 * Maps key and modifier names to Mac key codes and event flags by scanning two small constant
 * tables. A full press is built from both lookups: the key gives the code, and the modifiers'
 * flags are merged into one mask. An unknown name at any step gives no press at all, never a
 * partial one.
 */
#include "control/KeyTable.h"

#include <iterator>

#include "platform/InputInjector.h"

namespace tessline::control {
namespace {

struct NamedKey {
  std::string_view name;
  std::uint16_t code;
};

constexpr NamedKey kKeys[] = {
    {"a", 0},      {"s", 1},       {"d", 2},       {"f", 3},        {"h", 4},        {"g", 5},
    {"z", 6},      {"x", 7},       {"c", 8},       {"v", 9},        {"b", 11},       {"q", 12},
    {"w", 13},     {"e", 14},      {"r", 15},      {"y", 16},       {"t", 17},       {"1", 18},
    {"2", 19},     {"3", 20},      {"4", 21},      {"6", 22},       {"5", 23},       {"9", 25},
    {"7", 26},     {"8", 28},      {"0", 29},      {"o", 31},       {"u", 32},       {"i", 34},
    {"p", 35},     {"l", 37},      {"j", 38},      {"k", 40},       {"n", 45},       {"m", 46},
    {"=", 24},     {"-", 27},      {"]", 30},      {"[", 33},       {"'", 39},       {";", 41},
    {"\\", 42},    {",", 43},      {"/", 44},      {".", 47},       {"`", 50},       {"tab", 48},
    {"space", 49}, {"return", 36}, {"escape", 53}, {"delete", 51},  {"left", 123},   {"right", 124},
    {"down", 125}, {"up", 126},    {"F1", 122},    {"F2", 120},     {"F3", 99},      {"F4", 118},
    {"F5", 96},    {"F6", 97},     {"F7", 98},     {"F8", 100},     {"F9", 101},     {"F10", 109},
    {"F11", 103},  {"F12", 111},
};
// Catches an entry added or dropped by accident; it checks the count only, not that names or codes
// are distinct.
static_assert(std::size(kKeys) == 68);

struct NamedModifier {
  std::string_view name;
  std::uint64_t flag;
};

constexpr NamedModifier kModifiers[] = {
    {"cmd", platform::ModifierFlags::command},
    {"opt", platform::ModifierFlags::option},
    {"ctrl", platform::ModifierFlags::control},
    {"shift", platform::ModifierFlags::shift},
};

constexpr std::size_t kMaxModifiers = 4;

}  // namespace

std::optional<std::uint16_t> keyCodeNamed(std::string_view name) {
  // Absence is an empty optional because 0 is a real code, that of "a".
  for (const auto& key : kKeys)
    if (key.name == name) return key.code;
  return std::nullopt;
}

std::optional<std::uint64_t> modifierFlagNamed(std::string_view name) {
  for (const auto& modifier : kModifiers)
    if (modifier.name == name) return modifier.flag;
  return std::nullopt;
}

std::optional<KeyPress> keyPressNamed(std::string_view key, const std::vector<std::string>& modifiers) {
  const auto code = keyCodeNamed(key);
  // The size of the list is checked, not the number of distinct names, so five entries are refused
  // even when some repeat.
  if (!code || modifiers.size() > kMaxModifiers) return std::nullopt;
  KeyPress press{*code, 0};
  for (const auto& name : modifiers) {
    const auto flag = modifierFlagNamed(name);
    if (!flag) return std::nullopt;
    // OR makes order and repetition irrelevant: "cmd" twice gives the same flags as once.
    press.flags |= *flag;
  }
  return press;
}

}  // namespace tessline::control
