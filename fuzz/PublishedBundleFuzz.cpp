// Arbitrary bytes as the property list of a published archive. No input may crash or hang the
// reader; whatever build it reads is above 0 and comes with our identifier in the list's bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "services/PublishedBundle.h"

using namespace tessline::services;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const std::optional<std::int64_t> build = publishedBuild(bytes);
  if (build && *build <= 0) std::abort();
  // The identifier appears literally in both formats (ASCII strings stay as they are in a binary
  // list), so a build read from bytes without it came from nowhere.
  if (build && std::search(bytes.begin(), bytes.end(), publishedIdentifier.begin(), publishedIdentifier.end()) ==
                   bytes.end())
    std::abort();
  return 0;
}
