/*
 * Pins the JSON form of SessionInfo from both sides: exact text and key order for writing,
 * acceptance or refusal of literal texts for reading, and equality after a round trip. Literal
 * texts go through readText, while fullInfo supplies a record with every field set. The results
 * depend on the shared JSON helpers as well as on SessionInfo, so a failure here can come from
 * either.
 */
#include "protocol/SessionInfo.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tessline::protocol {
namespace {

std::optional<SessionInfo> readText(const std::string& text) { return SessionInfo::read(toBytes(text)); }

// A field added to SessionInfo must be given a value here too. Left empty, it would be equal
// before and after the round trip even if write or read forgot it.
SessionInfo fullInfo() {
  SessionInfo info;
  info.display = "DELL U2720Q";
  info.canControl = true;
  info.desktopWidth = 2560;
  info.desktopHeight = 1440;
  info.maxCaptureEdge = 1920;
  info.deskVersion = 1;
  info.sharesSound = true;
  info.advancedPointer = true;
  info.dragLock = false;
  // One positive and one negative id, with hiDPI both ways, so that losing a sign or a flag breaks
  // the equality.
  info.desktopModes = std::vector<MacDesktopMode>{{7, 2560, 1440, false}, {-12, 1280, 720, true}};
  info.activeDesktopModeID = 7;
  info.originalDesktopModeID = -12;
  // The apostrophe and the ellipsis are outside ASCII, so the round trip covers multi-byte UTF-8
  // as well.
  info.desktopModeMessage = "The display can’t change its size…";
  info.windowOnly = false;
  info.textInputFocused = true;
  info.supportsViewerPointer = true;
  info.extendedKeyboard = true;
  info.controlUnavailableReason = "viewOnly";
  return info;
}

TEST(SessionInfo, WithoutOptionalFieldsIsExactlyDisplayAndCanControl) {
  SessionInfo info;
  info.display = "Shared window";
  info.canControl = false;
  // Comparing the whole text also catches a stray space, an extra key or an empty field written as
  // null. The false canControl must still appear, because reading requires it.
  EXPECT_EQ(toString(*info.write()), R"({"display":"Shared window","canControl":false})");
}

TEST(SessionInfo, EveryFieldRoundTripsAndIsWrittenInDeclarationOrder) {
  const SessionInfo info = fullInfo();
  const std::optional<Bytes> written = info.write();
  ASSERT_TRUE(written);
  EXPECT_EQ(SessionInfo::read(*written), info);

  // Parsed into the ordered type because plain nlohmann::json sorts its keys, which would hide the
  // order being tested.
  const auto object = nlohmann::ordered_json::parse(*written);
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "display", "canControl", "desktopWidth", "desktopHeight", "maxCaptureEdge",
                      "deskVersion", "sharesSound", "advancedPointer", "dragLock", "desktopModes",
                      "activeDesktopModeID", "originalDesktopModeID", "desktopModeMessage", "windowOnly",
                      "textInputFocused", "supportsViewerPointer", "extendedKeyboard",
                      "controlUnavailableReason"}));
  // Pins the key order inside a mode. The trailing comma shows that another mode follows, so the
  // list order is kept too.
  EXPECT_NE(toString(*written).find(R"("desktopModes":[{"id":7,"width":2560,"height":1440,"hiDPI":false},)"),
            std::string::npos);
}

TEST(SessionInfo, ReadsKeysInAnyOrderIgnoringUnknownOnesAndEitherEscapeOfSlash) {
  // JSON allows a slash to be escaped, so the four characters A\/B must come back as the three
  // characters A/B.
  const auto info = readText(R"({"future":{"a":[1,2]},"canControl":true,"display":"A\/B","deskVersion":1})");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->display, "A/B");
  EXPECT_TRUE(info->canControl);
  EXPECT_EQ(info->deskVersion, 1);
  EXPECT_EQ(info->desktopWidth, std::nullopt);
}

struct ReadCase {
  const char* json;
  bool readable;
};

// The limits come in pairs: 9223372036854775807 is the largest 64-bit value and reads, while one
// more must fail rather than wrap or become a floating-point number. Ids inside a mode follow the
// 32-bit rule as well: 4294967295 would turn into -1 if it were narrowed unchecked. In the last
// row, C3 opens a two-byte UTF-8 sequence that 28 cannot continue.
TEST(SessionInfo, IntegerAndTypeRules) {
  const std::vector<ReadCase> cases = {
      {R"({"display":"A","canControl":true,"desktopWidth":1440})", true},
      {R"({"display":"A","canControl":true,"desktopWidth":-3})", true},
      {R"({"display":"A","canControl":true,"desktopWidth":1440.0})", false},  // integers only
      {R"({"display":"A","canControl":true,"desktopWidth":1.44e3})", false},
      {R"({"display":"A","canControl":true,"desktopWidth":"1440"})", false},
      {R"({"display":"A","canControl":true,"desktopWidth":9223372036854775807})", true},
      {R"({"display":"A","canControl":true,"desktopWidth":9223372036854775808})", false},
      {R"({"display":"A","canControl":true,"desktopWidth":-9223372036854775808})", true},
      {R"({"display":"A","canControl":true,"desktopWidth":-9223372036854775809})", false},
      {R"({"display":"A","canControl":true,"desktopWidth":123456789012345678901234567890})", false},
      {R"({"display":"A","canControl":true,"desktopWidth":1e400})", false},
      {R"({"display":"A","canControl":true,"activeDesktopModeID":2147483647})", true},
      {R"({"display":"A","canControl":true,"activeDesktopModeID":2147483648})", false},  // 32-bit
      {R"({"display":"A","canControl":true,"originalDesktopModeID":-2147483648})", true},
      {R"({"display":"A","canControl":true,"originalDesktopModeID":-2147483649})", false},
      {R"({"display":"A","canControl":true,"desktopWidth":null})", false},  // null is not absence
      {R"({"display":"A","canControl":1})", false},
      {R"({"display":"A"})", false},
      {R"({"canControl":true})", false},
      {R"({"display":7,"canControl":true})", false},
      {R"({"display":"A","canControl":true,"sharesSound":"true"})", false},
      {R"({"display":"A","canControl":true,"desktopModes":[]})", true},
      {R"({"display":"A","canControl":true,"desktopModes":{}})", false},
      {R"({"display":"A","canControl":true,"desktopModes":[{"id":1,"width":2,"height":3}]})", false},
      {R"({"display":"A","canControl":true,"desktopModes":[{"id":1,"width":2,"height":3,"hiDPI":true},7]})", false},
      {R"({"display":"A","canControl":true,"desktopModes":[{"id":4294967295,"width":2,"height":3,"hiDPI":true}]})", false},
      {R"({"display":"A","canControl":true} )", true},
      {R"({"display":"A","canControl":true}x)", false},
      {R"({"display":"A","canControl":true}{})", false},
      {R"([{"display":"A","canControl":true}])", false},
      {R"("display")", false},
      {"", false},
      {"{", false},
      {"{\"display\":\"\xC3\x28\",\"canControl\":true}", false},  // not UTF-8
  };
  for (const ReadCase& testCase : cases)
    EXPECT_EQ(readText(testCase.json).has_value(), testCase.readable) << testCase.json;
}

TEST(SessionInfo, DeepNestingInAnUnknownKeyNeitherCrashesNorBlocksTheRecord) {
  // Deep enough to exhaust an ordinary stack if parsing or destruction recursed once per level.
  // The key is ignored, but its value still has to be parsed to find where it ends.
  const std::size_t depth = 200000;
  std::string text = R"({"display":"A","canControl":true,"deep":)";
  text += std::string(depth, '[') + std::string(depth, ']') + "}";
  EXPECT_TRUE(readText(text));
  // The second of these braces already stands where a key must be, and none is ever closed, so the
  // text has to be refused, again without a crash.
  std::string unbalanced = R"({"display":"A","canControl":true,"deep":)" + std::string(depth, '{');
  EXPECT_FALSE(readText(unbalanced));
}

TEST(SessionInfo, IllFormedUtf8IsWrittenAsReplacementCharacters) {
  SessionInfo info;
  info.display = "Bad \xFF name";
  const std::optional<Bytes> written = info.write();
  ASSERT_TRUE(written);
  const auto back = SessionInfo::read(*written);
  ASSERT_TRUE(back);
  // The byte FF cannot occur in UTF-8. It comes back as U+FFFD, encoded as EF BF BD, so such a
  // record is still sent but does not read back equal to the one written.
  EXPECT_EQ(back->display, "Bad \xEF\xBF\xBD name");
}

}  // namespace
}  // namespace tessline::protocol
