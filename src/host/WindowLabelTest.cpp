/*
 * Checks windowLabel and compareLabels through two tables of cases, each row running as its own
 * parameterized test. A label case builds a window from an optional application name and title and
 * compares the whole label, while an order case compares only the sign of the result, in both
 * directions. The order cases go through the one collator made from ICU's default locale on first
 * use, so they share it within a process.
 */
#include "host/WindowLabel.h"

#include <gtest/gtest.h>

#include <string>

namespace tessline::host {
namespace {

// An absent `appName` leaves `owningApplication` unset, which is how a case reaches the "App"
// fallback. The other application values are fixed because windowLabel reads only the name.
platform::ShareableWindow window(std::optional<std::string> appName, std::optional<std::string> title) {
  platform::ShareableWindow result;
  result.title = std::move(title);
  if (appName) result.owningApplication = platform::ShareableApplication{1, "org.example", *appName};
  return result;
}

struct LabelCase {
  const char* name;
  std::optional<std::string> appName, title;
  std::string label;
};

class WindowLabelTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(WindowLabelTest, NamesTheApplicationAndATitleThatAddsSomething) {
  EXPECT_EQ(windowLabel(window(GetParam().appName, GetParam().title)), GetParam().label);
}

// In "TitleTrimmed" the three leading characters go one byte at a time, then U+2028 (three bytes),
// U+00A0 (two) and the space go from the end, leaving "Inbox". The lambda makes each case's name
// part of the test's name, so names must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Labels, WindowLabelTest,
    ::testing::Values(LabelCase{"AppAndTitle", "Safari", "Start Page", "Safari \u00B7 Start Page"},
                      LabelCase{"TitleTrimmed", "Mail", " \n\tInbox \u00A0\u2028", "Mail \u00B7 Inbox"},
                      LabelCase{"TitleLikeTheApp", "Notes", "Notes", "Notes"},
                      LabelCase{"TitleLikeTheAppAfterTrimming", "Notes", "  Notes\n", "Notes"},
                      LabelCase{"OnlySpaces", "Terminal", "   ", "Terminal"},
                      LabelCase{"NoTitle", "Finder", std::nullopt, "Finder"},
                      LabelCase{"NoOwner", std::nullopt, "Untitled", "App \u00B7 Untitled"},
                      LabelCase{"InnerSpacesKept", "Editor", "a  b", "Editor \u00B7 a  b"}),
    [](const auto& info) { return std::string(info.param.name); });

struct OrderCase {
  const char* left;
  const char* right;
  int order;  // sign of compareLabels(left, right)
};

class CompareLabelsTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(CompareLabelsTest, OrdersLikeAPersonReadsTheList) {
  const auto& c = GetParam();
  const auto sign = [](int value) { return (value > 0) - (value < 0); };
  EXPECT_EQ(sign(compareLabels(c.left, c.right)), c.order) << c.left << " vs " << c.right;
  // Swapping the arguments must flip the sign, and 0 must stay 0; a sort relies on this.
  EXPECT_EQ(sign(compareLabels(c.right, c.left)), -c.order) << "antisymmetric";
}

// Case is weaker than the collator's secondary strength, so "ALPHA" equals "alpha", while an
// accent still counts and puts "Editeur" first.
INSTANTIATE_TEST_SUITE_P(
    Orders, CompareLabelsTest,
    ::testing::Values(OrderCase{"Window 9", "Window 10", -1}, OrderCase{"Window 10", "Window 100", -1},
                      OrderCase{"window 2", "Window 10", -1}, OrderCase{"alpha", "Beta", -1},
                      OrderCase{"ALPHA", "alpha", 0}, OrderCase{"File 007", "File 7", 0},
                      OrderCase{"File 08", "File 7", 1}, OrderCase{"a", "ab", -1}, OrderCase{"", "a", -1},
                      OrderCase{"v1.10", "v1.9", 1}, OrderCase{"x99999999999999999999", "x100000000000000000000", -1},
                      OrderCase{"\u00C9diteur", "Zoom", -1}, OrderCase{"Editeur", "\u00C9diteur", -1},
                      OrderCase{"\u00E9diteur", "\u00C9DITEUR", 0}, OrderCase{"\u00C5ngstr\u00F6m", "Zebra", -1},
                      OrderCase{"\u0416\u0443\u043A", "\u044F", -1}));

}  // namespace
}  // namespace tessline::host
