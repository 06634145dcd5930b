/*
 * Checks how desk commands look as JSON and which inputs the reader refuses. Literal JSON goes
 * through a small helper, while built requests are written, compared with exact text and read
 * back. The last test ties each enumerator to its spelling.
 */
#include "protocol/DeskRequest.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tessline::protocol {
namespace {

using Action = DeskRequest::Action;

std::optional<DeskRequest> readText(const std::string& text) { return DeskRequest::read(toBytes(text)); }

TEST(DeskRequest, ActionAloneIsReadableAndUnknownKeysAreIgnored) {
  const auto apps = readText(R"({"action":"apps"})");
  ASSERT_TRUE(apps);
  // Aggregate initialisation sets the action alone and leaves the optional fields empty, so
  // equality also proves that nothing else was filled in.
  EXPECT_EQ(*apps, DeskRequest{Action::apps});
  EXPECT_EQ(readText(R"({"action":"apps","extra":1})"), DeskRequest{Action::apps});
  EXPECT_EQ(toString(*DeskRequest{Action::apps}.write()), R"({"action":"apps"})");
}

TEST(DeskRequest, EveryFieldRoundTrips) {
  DeskRequest request{Action::key};
  // A negative process and the largest signed 32-bit value for the mode show that the integers
  // pass unchanged at that limit.
  request.process = -1;
  request.text = "c";
  request.modifiers = std::vector<std::string>{"command", "shift"};
  request.displayModeID = 2147483647;
  const std::optional<Bytes> written = request.write();
  ASSERT_TRUE(written);
  EXPECT_EQ(toString(*written),
            R"({"action":"key","process":-1,"text":"c","modifiers":["command","shift"],"displayModeID":2147483647})");
  EXPECT_EQ(DeskRequest::read(*written), request);
}

TEST(DeskRequest, WrongTypesAndRangesMakeTheWholeRequestUnreadable) {
  // Each text breaks one rule: a missing or unknown action, a wrong element or container type,
  // 2147483648 as one past the 32-bit limit, 12.0 as a fraction form despite its whole value, or
  // null in place of an absent key.
  for (const char* text : {
           R"({})",
           R"({"action":"reboot"})",
           R"({"action":"key","modifiers":["command",1]})",
           R"({"action":"key","modifiers":"command"})",
           R"({"action":"activate","process":2147483648})",
           R"({"action":"activate","process":12.0})",
           R"({"action":"writeClipboard","text":5})",
           R"({"action":"setDesktopMode","displayModeID":"7"})",
           R"({"action":"setDesktopMode","displayModeID":null})",
       })
    EXPECT_FALSE(readText(text)) << text;
  // An empty modifier list is valid, since no element can have the wrong type.
  EXPECT_TRUE(readText(R"({"action":"key","modifiers":[]})"));
}

TEST(DeskRequest, ActionsTravelAsTheirCaseNames) {
  // The spellings are repeated here instead of being taken from the table, so two swapped names
  // there would fail this test even though the table's length still matches. A new action needs a
  // pair here too.
  const std::vector<std::pair<Action, std::string>> names = {
      {Action::apps, "apps"}, {Action::activate, "activate"}, {Action::readClipboard, "readClipboard"},
      {Action::writeClipboard, "writeClipboard"}, {Action::key, "key"}, {Action::audioNext, "audioNext"},
      {Action::audioOff, "audioOff"}, {Action::wake, "wake"}, {Action::setDesktopMode, "setDesktopMode"}};
  for (const auto& [action, name] : names) {
    EXPECT_EQ(DeskRequest::actionName(action), name);
    EXPECT_EQ(DeskRequest::actionNamed(name), action);
  }
}

}  // namespace
}  // namespace tessline::protocol
