/*
 * Splits UTF-8 text into user-perceived characters and counts its UTF-16 units. Both public
 * functions first convert to UTF-16, because ICU's break iterator reports boundaries as UTF-16
 * offsets; each slice between two boundaries is then converted back to UTF-8. A failed ICU call
 * yields an empty result rather than an error.
 */
#include "control/Graphemes.h"

#include <unicode/ubrk.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <memory>

namespace tessline::control {
namespace {

constexpr UChar32 kReplacement = 0xFFFD;

// UTF-8 to UTF-16, each ill-formed subsequence replaced by U+FFFD (ICU's maximal-subpart rule:
// one replacement per byte that cannot start or continue a character).
std::u16string toUtf16(std::string_view utf8) {
  if (utf8.empty()) return {};
  std::u16string text(utf8.size(), u'\0');  // never more UTF-16 units than UTF-8 bytes
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(text.data(), static_cast<int32_t>(text.size()), &length, utf8.data(),
                       static_cast<int32_t>(utf8.size()), kReplacement, nullptr, &status);
  // ICU reports a buffer filled with no room for a terminator as a warning, which U_FAILURE lets
  // through, so the exact-size buffer is enough.
  if (U_FAILURE(status)) return {};
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::string toUtf8(std::u16string_view utf16) {
  // A surrogate pair takes two units but four bytes, well within the six reserved for it.
  std::string text(utf16.size() * 3, '\0');  // at most three bytes per UTF-16 unit
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(text.data(), static_cast<int32_t>(text.size()), &length, utf16.data(),
                     static_cast<int32_t>(utf16.size()), kReplacement, nullptr, &status);
  if (U_FAILURE(status)) return {};
  text.resize(static_cast<std::size_t>(length));
  return text;
}

struct BreakIteratorCloser {
  void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};

}  // namespace

std::vector<std::string> graphemeClusters(std::string_view utf8, std::size_t limit) {
  std::vector<std::string> clusters;
  if (limit == 0) return clusters;
  const std::u16string text = toUtf16(utf8);
  if (text.empty()) return clusters;

  UErrorCode status = U_ZERO_ERROR;
  // The iterator works on `text`, which is declared earlier and therefore outlives it.
  std::unique_ptr<UBreakIterator, BreakIteratorCloser> characters(
      ubrk_open(UBRK_CHARACTER, "", text.data(), static_cast<int32_t>(text.size()), &status));
  if (U_FAILURE(status)) return clusters;
  int32_t start = ubrk_first(characters.get());
  for (int32_t end = ubrk_next(characters.get()); end != UBRK_DONE && clusters.size() < limit;
       start = end, end = ubrk_next(characters.get())) {
    clusters.push_back(toUtf8(std::u16string_view(text).substr(static_cast<std::size_t>(start),
                                                                static_cast<std::size_t>(end - start))));
  }
  return clusters;
}

std::size_t utf16Length(std::string_view utf8) { return toUtf16(utf8).size(); }

}  // namespace tessline::control
