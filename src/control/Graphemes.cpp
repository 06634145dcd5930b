#include "control/Graphemes.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace tessline::control {
namespace {

enum class GraphemeClass : std::uint8_t {
  other,
  cr,
  lf,
  control,
  extend,
  extendCombining,  // Extend with a non-zero combining class: may stand inside a conjunct
  zwj,
  regionalIndicator,
  prepend,
  spacingMark,
  l,
  v,
  t,
  lv,
  lvt,
  extendedPictographic,
  conjunctConsonant,  // of a script that links conjuncts with a virama
  conjunctLinker,     // that virama (an Extend)
};

struct ClassRange {
  char32_t first, last;
  GraphemeClass value;
};

constexpr ClassRange kClassRanges[] = {
#include "control/GraphemeBreakTable.inc"
};

GraphemeClass classOf(char32_t c) {
  const auto* end = std::end(kClassRanges);
  const auto* found =
      std::upper_bound(std::begin(kClassRanges), end, c, [](char32_t v, const ClassRange& r) { return v < r.first; });
  if (found == std::begin(kClassRanges)) return GraphemeClass::other;
  --found;
  return c <= found->last ? found->value : GraphemeClass::other;
}

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `at`, advancing it; a malformed sequence yields U+FFFD and skips one byte.
char32_t decode(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length;
  char32_t value, minimum;
  if (lead < 0x80) {
    ++at;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    ++at;
    return kReplacement;
  }
  if (at + length > text.size()) {
    ++at;
    return kReplacement;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      ++at;
      return kReplacement;
    }
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++at;
    return kReplacement;
  }
  at += length;
  return value;
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool isExtend(GraphemeClass c) {
  return c == GraphemeClass::extend || c == GraphemeClass::extendCombining || c == GraphemeClass::conjunctLinker;
}

bool isControlLike(GraphemeClass c) {
  return c == GraphemeClass::control || c == GraphemeClass::cr || c == GraphemeClass::lf;
}

// What the rules need to remember of the cluster so far besides the previous class.
struct BreakState {
  enum class Emoji { none, pictographic, joined } emoji = Emoji::none;  // ExtPict Extend* (ZWJ)
  // Consonant [Extend Linker]*, and whether a linker came after the consonant.
  enum class Conjunct { none, consonant, linked } conjunct = Conjunct::none;
  std::size_t regionalRun = 0;  // regional indicators ending at the previous code point

  void take(GraphemeClass c) {
    using G = GraphemeClass;
    regionalRun = c == G::regionalIndicator ? regionalRun + 1 : 0;

    if (c == G::extendedPictographic)
      emoji = Emoji::pictographic;
    else if (isExtend(c) && emoji == Emoji::pictographic)
      emoji = Emoji::pictographic;
    else if (c == G::zwj && emoji == Emoji::pictographic)
      emoji = Emoji::joined;
    else
      emoji = Emoji::none;

    if (c == G::conjunctConsonant)
      conjunct = Conjunct::consonant;
    else if (c == G::conjunctLinker && conjunct != Conjunct::none)
      conjunct = Conjunct::linked;
    else if ((c == G::extendCombining || c == G::zwj) && conjunct != Conjunct::none)
      ;  // stays
    else
      conjunct = Conjunct::none;
  }
};

bool breaksBetween(GraphemeClass before, GraphemeClass after, const BreakState& state) {
  using G = GraphemeClass;
  if (before == G::cr && after == G::lf) return false;                                       // GB3
  if (isControlLike(before) || isControlLike(after)) return true;                            // GB4, GB5
  if (before == G::l && (after == G::l || after == G::v || after == G::lv || after == G::lvt))  // GB6
    return false;
  if ((before == G::lv || before == G::v) && (after == G::v || after == G::t)) return false;  // GB7
  if ((before == G::lvt || before == G::t) && after == G::t) return false;                   // GB8
  if (isExtend(after) || after == G::zwj || after == G::spacingMark) return false;           // GB9, GB9a
  if (before == G::prepend) return false;                                                     // GB9b
  if (after == G::conjunctConsonant && state.conjunct == BreakState::Conjunct::linked) return false;  // GB9c
  if (before == G::zwj && after == G::extendedPictographic && state.emoji == BreakState::Emoji::joined)
    return false;  // GB11
  if (before == G::regionalIndicator && after == G::regionalIndicator && state.regionalRun % 2 == 1)
    return false;  // GB12, GB13
  return true;     // GB999
}

}  // namespace

std::vector<std::string> graphemeClusters(std::string_view utf8, std::size_t limit) {
  std::vector<std::string> clusters;
  if (limit == 0) return clusters;
  std::string current;
  GraphemeClass previous = GraphemeClass::other;
  BreakState state;
  std::size_t at = 0;
  while (at < utf8.size()) {
    const char32_t c = decode(utf8, at);
    const GraphemeClass cls = classOf(c);
    if (!current.empty() && breaksBetween(previous, cls, state)) {
      clusters.push_back(std::move(current));
      current.clear();
      if (clusters.size() == limit) return clusters;
    }
    append(current, c);
    state.take(cls);
    previous = cls;
  }
  if (!current.empty()) clusters.push_back(std::move(current));
  return clusters;
}

std::size_t utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  for (std::size_t at = 0; at < utf8.size();) units += decode(utf8, at) > 0xFFFF ? 2 : 1;
  return units;
}

}  // namespace tessline::control
