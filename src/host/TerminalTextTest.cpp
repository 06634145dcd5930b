/*
 * Runs terminalText over a table of inputs and compares each result with the text expected.
 */
#include "host/TerminalText.h"

#include <gtest/gtest.h>

namespace tessline::host {
namespace {

TEST(TerminalText, ControlsAndDirectionMarksBecomeReplacementCharacters) {
  // Some literals are split because \x swallows every hex digit after it: "\x7fb" would be a
  // single escape.
  const struct {
    const char* what;
    std::string text;
    // One U+FFFD per rejected byte: E2 asks for three bytes but two are left, so E2 and 82 are
    // replaced separately. C2 9B is a valid sequence for one control and yields one.
    std::string shown;
  } cases[] = {
      {"plain names stay", "Anna\u2019s iPhone \u00B7 \u05E9\u05DC\u05D5\u05DD \U0001F600", "Anna\u2019s iPhone \u00B7 \u05E9\u05DC\u05D5\u05DD \U0001F600"},
      {"an escape sequence that would retitle the terminal", "x\x1b]0;owned\x07y", "x\uFFFD]0;owned\uFFFDy"},
      {"a colour sequence", "\x1b[31mred", "\uFFFD[31mred"},
      {"line breaks and a carriage return", "one\ntwo\rthree\tfour", "one\uFFFDtwo\uFFFDthree\uFFFDfour"},
      {"DEL and a C1 control (CSI)", "a\x7f" "b\xc2\x9b" "c", "a\uFFFDb\uFFFDc"},
      {"direction overrides and isolates", "\u202Eexe.txt\u2066x\u2069", "\uFFFDexe.txt\uFFFDx\uFFFD"},
      {"bytes that are no UTF-8", "a\xff" "b\xc0\xaf" "c\xe2\x82", "a\uFFFDb\uFFFD\uFFFDc\uFFFD\uFFFD"},
      {"an encoded surrogate", "\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(terminalText(c.text), c.shown) << c.what;
}

}  // namespace
}  // namespace tessline::host
