// Arbitrary text as a build number. Whatever reads as one must write back as the same text
// once a leading "+" and leading zeros are put aside; anything with another character is refused.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "services/BuildNumber.h"

using namespace tessline::services;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::int64_t> build = parseBuildNumber(text);
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  else if (!digits.empty() && digits.front() == '-') {
    negative = true;
    digits.remove_prefix(1);
  }
  const bool wellFormed = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  if (build && !wellFormed) std::abort();
  if (!build) {
    // Refused while well formed: only when out of range, which takes at least 19 digits.
    if (wellFormed && digits.find_first_not_of('0') != std::string_view::npos &&
        digits.size() - digits.find_first_not_of('0') < 19)
      std::abort();
    return 0;
  }
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  std::string expected = std::string(negative && digits != "0" ? "-" : "") + std::string(digits);
  if (std::to_string(*build) != expected) std::abort();
  return 0;
}
