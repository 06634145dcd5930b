#include "services/BuildNumber.h"

#include <charconv>

namespace tessline::services {

std::optional<std::int64_t> parseBuildNumber(std::string_view text) {
  // from_chars takes a "-" but not a "+", and a "+-5" must not slip through as "-5".
  std::string_view digits = text;
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    digits = text;
  } else if (!text.empty() && text.front() == '-') {
    digits = text.substr(1);
  }
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace tessline::services
