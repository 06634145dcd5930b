/*
 * Checks the two keysym lookups: Mac key codes against the viewer's key names and input actions,
 * and code points against expected keysyms. Key names go through control::keyCodeNamed first, so
 * the test covers the key table and the map together. The X headers come after the others because
 * Xlib.h defines macros such as None and Bool, which would alter headers read after it.
 */
#include "platform/linux/MacKeyMap.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "control/KeyTable.h"
#include "control/RemoteControl.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace tessline::platform::desktop {
namespace {

// Gives X's name for the mapped key, so that a mismatch reads as text. The two placeholders
// separate a code without a mapping from a keysym X has no name for; neither equals an expected
// name.
std::string keysymName(std::uint16_t macCode) {
  const auto keysym = keysymForMacKey(macCode);
  if (!keysym) return "(none)";
  const char* name = XKeysymToString(*keysym);
  return name ? name : "(unnamed)";
}

TEST(MacKeyMap, EveryKeyTheViewerNamesTypesItsUsCharacter) {
  const std::pair<const char*, const char*> keys[] = {
      {"a", "a"}, {"s", "s"}, {"d", "d"}, {"f", "f"}, {"h", "h"}, {"g", "g"}, {"z", "z"}, {"x", "x"},
      {"c", "c"}, {"v", "v"}, {"b", "b"}, {"q", "q"}, {"w", "w"}, {"e", "e"}, {"r", "r"}, {"y", "y"},
      {"t", "t"}, {"1", "1"}, {"2", "2"}, {"3", "3"}, {"4", "4"}, {"6", "6"}, {"5", "5"}, {"9", "9"},
      {"7", "7"}, {"8", "8"}, {"0", "0"}, {"o", "o"}, {"u", "u"}, {"i", "i"}, {"p", "p"}, {"l", "l"},
      {"j", "j"}, {"k", "k"}, {"n", "n"}, {"m", "m"},
      {"=", "equal"}, {"-", "minus"}, {"]", "bracketright"}, {"[", "bracketleft"}, {"'", "apostrophe"},
      {";", "semicolon"}, {"\\", "backslash"}, {",", "comma"}, {"/", "slash"}, {".", "period"},
      {"`", "grave"}, {"tab", "Tab"}, {"space", "space"}, {"return", "Return"}, {"escape", "Escape"},
      {"delete", "BackSpace"}, {"left", "Left"}, {"right", "Right"}, {"down", "Down"}, {"up", "Up"},
      {"F1", "F1"}, {"F2", "F2"}, {"F3", "F3"}, {"F4", "F4"}, {"F5", "F5"}, {"F6", "F6"}, {"F7", "F7"},
      {"F8", "F8"}, {"F9", "F9"}, {"F10", "F10"}, {"F11", "F11"}, {"F12", "F12"},
  };
  // Ties the table to the 68 names the viewer has: dropping or adding a row without changing the
  // number stops the build.
  static_assert(std::size(keys) == 68);
  for (const auto& [name, keysym] : keys) {
    const auto code = control::keyCodeNamed(name);
    // Stops the test here, since the next line dereferences the code.
    ASSERT_TRUE(code) << name;
    EXPECT_EQ(keysymName(*code), keysym) << name;
  }
}

TEST(MacKeyMap, TheInputActionsKeysAreCovered) {
  using Action = control::RemoteControl::Action;
  // Listed by hand, so a new action is checked only once it is added here. Only the presence of a
  // keysym is tested, not which one.
  for (Action action : {Action::escape, Action::enter, Action::backspace, Action::tab, Action::left, Action::right,
                        Action::up, Action::down, Action::undo, Action::copy, Action::paste, Action::spotlight,
                        Action::zoomIn, Action::zoomOut}) {
    const auto press = control::RemoteControl::keyPressFor(action);
    ASSERT_TRUE(press);
    EXPECT_TRUE(keysymForMacKey(press->keyCode)) << press->keyCode;
  }
  EXPECT_FALSE(keysymForMacKey(10));  // the ISO key, which no viewer key names
  EXPECT_FALSE(keysymForMacKey(200));
}

TEST(KeysymForCodePoint, LatinOneDirectlyControlsAsKeysTheRestAsUnicode) {
  // Beyond Latin-1 the keysym is 0x1000000 plus the code point: U+0416 gives 0x1000416 and U+1F44D
  // gives 0x101F44D. U+00FF is the last Latin-1 character, while U+0085 lies below it but is a
  // control character and gives none.
  const std::pair<char32_t, std::optional<std::uint32_t>> cases[] = {
      {U'a', XK_a},          {U' ', XK_space},       {U'~', XK_asciitilde},  {U'\u00A0', XK_nobreakspace},
      {U'\u00E9', XK_eacute}, {U'\u00FF', XK_ydiaeresis}, {U'\u0416', 0x1000416}, {U'\U0001F44D', 0x101F44D},
      {U'\r', XK_Return},    {U'\n', XK_Return},     {U'\t', XK_Tab},        {U'\b', XK_BackSpace},
      {U'\x01', std::nullopt}, {U'\x7F', std::nullopt}, {U'\u0085', std::nullopt},
  };
  // The cast prints the code point as a hex number, as C++20 streams do not accept char32_t.
  for (const auto& [codePoint, keysym] : cases)
    EXPECT_EQ(keysymForCodePoint(codePoint), keysym) << std::hex << static_cast<std::uint32_t>(codePoint);
}

}  // namespace
}  // namespace tessline::platform::desktop
