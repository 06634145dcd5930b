#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessline::services {

// A build number as text: an optional leading "+" or "-", then one or more decimal digits and
// nothing else, within a signed 64-bit integer. "1.2", "12a", "" and " 7" are not build numbers.
std::optional<std::int64_t> parseBuildNumber(std::string_view text);

}  // namespace tessline::services
