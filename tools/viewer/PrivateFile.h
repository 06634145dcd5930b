#pragma once

#include <optional>
#include <string>

#include "platform/Result.h"

namespace tessline::viewer {

// A file only its owner may read and write (mode 0600, whatever the umask), made with
// `contents` when `path` does not exist yet; none when it existed already (nothing is written to
// it then). Any other failure is an error and leaves no file behind.
Result<bool> createPrivateFile(const std::string& path, const std::string& contents);

// The whole text of an existing file; none when it cannot be read.
std::optional<std::string> readFile(const std::string& path);

}  // namespace tessline::viewer
