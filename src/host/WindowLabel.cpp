#include "host/WindowLabel.h"

#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include <array>
#include <cstddef>
#include <memory>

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
  // The user's collation, numeric runs by value, case ignored and accents not: one collator for
  // every comparison, made on first use and never changed afterwards.
  static const std::unique_ptr<UCollator, decltype(&ucol_close)> collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    // The C locale's collation is the code points' order: the root one serves it instead.
    const std::string_view locale = uloc_getDefault();
    UCollator* made = ucol_open(locale.starts_with("en_US_POSIX") ? "" : locale.data(), &status);
    if (U_FAILURE(status)) made = nullptr;
    if (made) {
      ucol_setStrength(made, UCOL_SECONDARY);
      ucol_setAttribute(made, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    }
    return std::unique_ptr<UCollator, decltype(&ucol_close)>(made, &ucol_close);
  }();
  if (!collator) return left.compare(right) < 0 ? -1 : left == right ? 0 : 1;
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult order =
      ucol_strcollUTF8(collator.get(), left.data(), static_cast<int32_t>(left.size()), right.data(),
                       static_cast<int32_t>(right.size()), &status);
  if (U_FAILURE(status)) return left.compare(right) < 0 ? -1 : left == right ? 0 : 1;
  return order == UCOL_LESS ? -1 : order == UCOL_GREATER ? 1 : 0;
}

}  // namespace tessline::host
