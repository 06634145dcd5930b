/*
 * Reads a build number out of a property list held in memory. The root must be a dictionary
 * carrying the published identifier; its version text then goes through parseBuildNumber. Failures
 * at any step give the same nullopt, so a caller cannot tell them apart.
 */
#include "services/PublishedBundle.h"

#include <plist/plist.h>

#include <limits>
#include <memory>
#include <string>

#include "services/BuildNumber.h"

namespace tessline::services {

namespace {

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistNode = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

std::optional<std::string> textValue(plist_t dictionary, const char* key) {
  // Borrowed from the dictionary, which still owns it, so it is not freed here.
  plist_t node = plist_dict_get_item(dictionary, key);
  if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  // With its stored length, so that a NUL inside the text cannot cut "12\0x" down to "12".
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  if (!text) return std::nullopt;
  return std::string(text, length);
}

}  // namespace

std::optional<std::int64_t> publishedBuild(std::span<const std::uint8_t> propertyList) {
  // The parser takes a 32-bit length, which the cast below would otherwise cut short.
  if (propertyList.empty() || propertyList.size() > std::numeric_limits<std::uint32_t>::max())
    return std::nullopt;
  plist_t raw = nullptr;
  plist_from_memory(reinterpret_cast<const char*>(propertyList.data()),
                    static_cast<std::uint32_t>(propertyList.size()), &raw);
  // Owns the tree from here on, so every return frees it.
  const PlistNode root(raw);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
  // A missing or non-text identifier is an empty optional, which compares unequal and so fails
  // here too.
  if (textValue(root.get(), "CFBundleIdentifier") != publishedIdentifier) return std::nullopt;
  const std::optional<std::string> version = textValue(root.get(), "CFBundleVersion");
  if (!version) return std::nullopt;
  const std::optional<std::int64_t> build = parseBuildNumber(*version);
  // The parser accepts "0" and "-3"; a published build must be at least 1.
  if (!build || *build <= 0) return std::nullopt;
  return build;
}

}  // namespace tessline::services
