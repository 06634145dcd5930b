#include "host/WindowLabel.h"

#include <array>
#include <cstddef>

namespace tessline::host {
namespace {

// UTF-8 encodings of the Unicode white space and line separators beyond ASCII.
constexpr std::array<std::string_view, 17> kWideSpaces = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
    "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F"};
constexpr std::array<std::string_view, 2> kMoreWideSpaces = {"\u205F", "\u3000"};

bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The length of the white space that `text` starts with (0 when none).
std::size_t leadingSpace(std::string_view text) {
  if (text.empty()) return 0;
  if (isAsciiSpace(text.front())) return 1;
  for (auto space : kWideSpaces)
    if (text.starts_with(space)) return space.size();
  for (auto space : kMoreWideSpaces)
    if (text.starts_with(space)) return space.size();
  return 0;
}

std::size_t trailingSpace(std::string_view text) {
  if (text.empty()) return 0;
  if (isAsciiSpace(text.back())) return 1;
  for (auto space : kWideSpaces)
    if (text.ends_with(space)) return space.size();
  for (auto space : kMoreWideSpaces)
    if (text.ends_with(space)) return space.size();
  return 0;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
char folded(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string trimmedTitle(std::string_view text) {
  while (std::size_t n = leadingSpace(text)) text.remove_prefix(n);
  while (std::size_t n = trailingSpace(text)) text.remove_suffix(n);
  return std::string(text);
}

std::string windowLabel(const platform::ShareableWindow& window) {
  const std::string name = window.owningApplication ? window.owningApplication->applicationName : "App";
  const std::string title = window.title ? trimmedTitle(*window.title) : std::string();
  if (!title.empty() && title != name) return name + " \u00B7 " + title;
  return name;
}

int compareLabels(std::string_view left, std::string_view right) {
  std::size_t i = 0, j = 0;
  while (i < left.size() && j < right.size()) {
    if (isDigit(left[i]) && isDigit(right[j])) {
      // Compare the two digit runs by value: without leading zeros, the longer run is larger;
      // equal lengths compare digit by digit.
      std::size_t endLeft = i, endRight = j;
      while (endLeft < left.size() && isDigit(left[endLeft])) ++endLeft;
      while (endRight < right.size() && isDigit(right[endRight])) ++endRight;
      std::size_t startLeft = i, startRight = j;
      while (startLeft + 1 < endLeft && left[startLeft] == '0') ++startLeft;
      while (startRight + 1 < endRight && right[startRight] == '0') ++startRight;
      const auto runLeft = left.substr(startLeft, endLeft - startLeft);
      const auto runRight = right.substr(startRight, endRight - startRight);
      if (runLeft.size() != runRight.size()) return runLeft.size() < runRight.size() ? -1 : 1;
      if (const int order = runLeft.compare(runRight); order != 0) return order < 0 ? -1 : 1;
      i = endLeft;
      j = endRight;
      continue;
    }
    const auto a = static_cast<unsigned char>(folded(left[i]));
    const auto b = static_cast<unsigned char>(folded(right[j]));
    if (a != b) return a < b ? -1 : 1;
    ++i;
    ++j;
  }
  const bool leftDone = i >= left.size(), rightDone = j >= right.size();
  if (leftDone && rightDone) return 0;
  return leftDone ? -1 : 1;
}

}  // namespace tessline::host
