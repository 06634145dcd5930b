#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace tessline::control {

// The user-perceived characters of UTF-8 text: extended grapheme clusters by the Unicode rules,
// conjuncts included (an emoji with its modifiers and joiners, a letter with its combining marks,
// a flag, a Devanagari conjunct, a CR LF pair each count as one). Character data: Unicode 15.0. Invalid UTF-8 is read as U+FFFD, one per bad byte. At most
// `limit` characters are returned; the rest of the text is not looked at.
std::vector<std::string> graphemeClusters(std::string_view utf8,
                                          std::size_t limit = std::numeric_limits<std::size_t>::max());

// The number of UTF-16 code units of valid UTF-8 text.
std::size_t utf16Length(std::string_view utf8);

}  // namespace tessline::control
