/*
 * Pins the JSON form of InputEvent from both directions. Reading cases feed JSON literals through
 * one helper and compare the result with an event or with none. Writing cases build an event and
 * compare the exact text, then read it back. The last test walks a table of action names through
 * both the name lookup and a full parse.
 */
#include "protocol/InputEvent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace tessline::protocol {
namespace {

using Action = InputEvent::Action;

// The temporary bytes live until the call returns, which is long enough for the span `read` takes;
// the event owns its own text.
std::optional<InputEvent> readText(const std::string& text) { return InputEvent::read(toBytes(text)); }

TEST(InputEvent, EveryKeyIsRequiredButTextMayBeEmpty) {
  // Leaving `text` out and sending it empty are different: the first is refused, the second is a
  // value.
  EXPECT_FALSE(readText(R"({"action":"click","x":10,"y":20})"));
  const auto click = readText(R"({"action":"click","x":10,"y":20,"text":""})");
  ASSERT_TRUE(click);
  EXPECT_EQ(*click, (InputEvent{Action::click, 10, 20, ""}));
  EXPECT_FALSE(readText(R"({"x":10,"y":20,"text":""})"));
  EXPECT_FALSE(readText(R"({"action":"click","y":20,"text":""})"));
  EXPECT_FALSE(readText(R"({"action":"click","x":10,"text":""})"));
}

TEST(InputEvent, UnknownOrMistypedActionIsUnreadable) {
  EXPECT_FALSE(readText(R"({"action":"tap","x":0,"y":0,"text":""})"));
  // Names are matched exactly, so a capital letter makes an unknown action. The number 0 below is
  // refused too, although `click` has that enum value.
  EXPECT_FALSE(readText(R"({"action":"Click","x":0,"y":0,"text":""})"));
  EXPECT_FALSE(readText(R"({"action":0,"x":0,"y":0,"text":""})"));
  EXPECT_FALSE(readText(R"({"action":"click","x":"0","y":0,"text":""})"));
  EXPECT_FALSE(readText(R"({"action":"click","x":0,"y":0,"text":null})"));
  EXPECT_FALSE(readText(R"({"action":"click","x":0,"y":0,"text":["a"]})"));
}

TEST(InputEvent, CoordinatesTakeAnyJsonNumber) {
  // Keys come in another order than the written one. `x` is 2^64 - 1, too large for a signed
  // 64-bit integer but accepted here because the field is a double; it rounds just as the literal
  // it is compared with does.
  const auto event = readText(R"({"text":"","y":-2.5e-1,"action":"scroll","x":18446744073709551615})");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->action, Action::scroll);
  EXPECT_DOUBLE_EQ(event->x, 18446744073709551615.0);
  EXPECT_DOUBLE_EQ(event->y, -0.25);
  // 1e999 is beyond the largest double (about 1.8e308), so the event is refused instead of
  // carrying infinity.
  EXPECT_FALSE(readText(R"({"action":"scroll","x":1e999,"y":0,"text":""})"));
}

TEST(InputEvent, RoundTripsAndRefusesToWriteNonFiniteNumbers) {
  const InputEvent typed{Action::text, 0.125, -3, "Grüße / \"quoted\"\n"};
  const std::optional<Bytes> written = typed.write();
  ASSERT_TRUE(written);
  // Keys follow a fixed order, -3 keeps a fraction as -3.0 because the field is a double, and the
  // umlauts and the slash stay unescaped.
  EXPECT_EQ(toString(*written), "{\"action\":\"text\",\"x\":0.125,\"y\":-3.0,\"text\":\"Grüße / \\\"quoted\\\"\\n\"}");
  EXPECT_EQ(InputEvent::read(*written), typed);

  // The bad value goes into one coordinate at a time beside a finite one, so a check on only `x`
  // or only `y` would fail here.
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE((InputEvent{Action::move, bad, 1, ""}.write()));
    EXPECT_FALSE((InputEvent{Action::move, 1, bad, ""}.write()));
  }
}

TEST(InputEvent, ActionsTravelAsTheirCaseNames) {
  const std::vector<std::pair<Action, std::string>> names = {
      {Action::click, "click"}, {Action::secondaryClick, "secondaryClick"},
      {Action::pointerClick, "pointerClick"}, {Action::pointerSecondClick, "pointerSecondClick"},
      {Action::pointerSecondary, "pointerSecondary"}, {Action::dragStart, "dragStart"},
      {Action::dragRenew, "dragRenew"}, {Action::dragEnd, "dragEnd"}, {Action::laserPoint, "laserPoint"},
      {Action::laserOff, "laserOff"}, {Action::zoomIn, "zoomIn"}, {Action::zoomOut, "zoomOut"},
      {Action::move, "move"}, {Action::scroll, "scroll"}, {Action::text, "text"},
      {Action::escape, "escape"}, {Action::enter, "enter"}, {Action::backspace, "backspace"},
      {Action::tab, "tab"}, {Action::left, "left"}, {Action::right, "right"}, {Action::up, "up"},
      {Action::down, "down"}, {Action::undo, "undo"}, {Action::copy, "copy"}, {Action::paste, "paste"},
      {Action::spotlight, "spotlight"}};
  // Catches a row lost from the table; a new action needs a row and a higher count.
  ASSERT_EQ(names.size(), 27u);
  for (const auto& [action, name] : names) {
    EXPECT_EQ(InputEvent::actionName(action), name);
    const auto event = readText(R"({"action":")" + name + R"(","x":1,"y":2,"text":""})");
    ASSERT_TRUE(event) << name;
    EXPECT_EQ(event->action, action) << name;
  }
}

}  // namespace
}  // namespace tessline::protocol
