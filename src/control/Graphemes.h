#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace tessline::control {

// The user-perceived characters of UTF-8 text: extended grapheme clusters as ICU's character
// break iterator finds them (an emoji with its modifiers and joiners, a letter with its combining
// marks, a flag, a CR LF pair each count as one). Invalid UTF-8 is read as U+FFFD, one per
// ill-formed subsequence. At most `limit` characters are returned.
std::vector<std::string> graphemeClusters(std::string_view utf8,
                                          std::size_t limit = std::numeric_limits<std::size_t>::max());

// The number of UTF-16 code units of valid UTF-8 text.
std::size_t utf16Length(std::string_view utf8);

}  // namespace tessline::control
