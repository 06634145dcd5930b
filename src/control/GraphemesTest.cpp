/*
 * Checks cluster splitting with a table of texts and their expected pieces, then the limit and the
 * UTF-16 count separately. The table pairs sequences that must stay whole with near misses that
 * must split, and includes ill-formed UTF-8.
 */
#include "control/Graphemes.h"

#include <gtest/gtest.h>

namespace tessline::control {
namespace {

struct SplitCase {
  const char* name;
  std::string text;
  std::vector<std::string> expected;
};

class GraphemeClusters : public testing::TestWithParam<SplitCase> {};

TEST_P(GraphemeClusters, SplitsIntoUserPerceivedCharacters) {
  EXPECT_EQ(graphemeClusters(GetParam().text), GetParam().expected);
}

const std::string kThumbsUpMedium = "\U0001F44D\U0001F3FD";
// Three emoji of two UTF-16 units each and two joiners of one unit: 8 units, yet a single cluster.
const std::string kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
const std::string kGermany = "\U0001F1E9\U0001F1EA", kFrance = "\U0001F1EB\U0001F1F7";

INSTANTIATE_TEST_SUITE_P(
    Cases, GraphemeClusters,
    testing::Values(
        SplitCase{"empty", "", {}},
        SplitCase{"precomposed", "h\u00E9llo", {"h", "\u00E9", "l", "l", "o"}},
        SplitCase{"combiningMark", "e\u0301x", {"e\u0301", "x"}},
        SplitCase{"crlf", "\r\n\n\r", {"\r\n", "\n", "\r"}},
        SplitCase{"controlTakesNoMark", "\x01\u0301", {"\x01", "\u0301"}},
        SplitCase{"skinTone", "a" + kThumbsUpMedium + "b", {"a", kThumbsUpMedium, "b"}},
        SplitCase{"zwjSequence", kFamily + kFamily, {kFamily, kFamily}},
        SplitCase{"zwjAfterLetter", "a\u200D\U0001F467", {"a\u200D", "\U0001F467"}},
        SplitCase{"flagPairs", kGermany + kFrance, {kGermany, kFrance}},
        SplitCase{"oddRegionalIndicator", kGermany + "\U0001F1EB", {kGermany, "\U0001F1EB"}},
        SplitCase{"hangulJamo", "\u1100\u1161\u11A8\u1100", {"\u1100\u1161\u11A8", "\u1100"}},
        SplitCase{"hangulSyllableWithTrailing", "\uD55C\u11A8", {"\uD55C\u11A8"}},
        SplitCase{"prepend", "\u06001", {"\u06001"}},
        SplitCase{"spacingMark", "\u0915\u093F", {"\u0915\u093F"}},
        SplitCase{"conjunct", "\u0915\u094D\u0937\u093F\u0915", {"\u0915\u094D\u0937\u093F", "\u0915"}},
        SplitCase{"viramaWithoutConsonant", "a\u094D\u0915", {"a\u094D", "\u0915"}},
        SplitCase{"invalidBytes", "a\xFF\xC3", {"a", "\uFFFD", "\uFFFD"}},
        SplitCase{"surrogateEncoded", "\xED\xA0\x80", {"\uFFFD", "\uFFFD", "\uFFFD"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GraphemeClusters, StopsAtTheLimit) {
  EXPECT_EQ(graphemeClusters("abc", 2), (std::vector<std::string>{"a", "b"}));
  // The limit counts clusters, not code points: one cluster here still holds both the letter and
  // its mark.
  EXPECT_EQ(graphemeClusters("e\u0301e\u0301", 1), (std::vector<std::string>{"e\u0301"}));
  EXPECT_TRUE(graphemeClusters("abc", 0).empty());
}

TEST(Utf16Length, CountsSurrogatePairsAsTwo) {
  EXPECT_EQ(utf16Length(""), 0u);
  EXPECT_EQ(utf16Length("h\u00E9"), 2u);
  EXPECT_EQ(utf16Length("\u20AC"), 1u);
  EXPECT_EQ(utf16Length(kThumbsUpMedium), 4u);
  EXPECT_EQ(utf16Length(kFamily), 8u);
}

}  // namespace
}  // namespace tessline::control
