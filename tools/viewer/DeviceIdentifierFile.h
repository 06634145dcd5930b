#pragma once

#include <string>

#include "platform/Result.h"

namespace tessline::viewer {

// This device's identifier for remote access, as the `device` message carries it: 32 upper-case
// hexadecimal characters. Kept at `path` (the identifier and a line feed); a missing file is made
// with a new identifier, readable and writable by its owner alone (mode 0600). A file that holds
// anything else is an error, never replaced. An empty `path`: a new identifier kept nowhere.
Result<std::string> loadOrMakeDeviceIdentifier(const std::string& path);

}  // namespace tessline::viewer
