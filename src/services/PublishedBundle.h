#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tessline::services {

// The application whose build the update check reads.
inline constexpr std::string_view publishedIdentifier = "com.harborlanterns.corvidale.host";

// Reads the build number out of a published application's property list (XML or binary): the
// list must be a dictionary whose "CFBundleIdentifier" is the text `publishedIdentifier` and
// whose "CFBundleVersion" is a text holding a build number above 0. Anything else gives nothing.
std::optional<std::int64_t> publishedBuild(std::span<const std::uint8_t> propertyList);

}  // namespace tessline::services
