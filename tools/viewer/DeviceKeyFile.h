#pragma once

#include <string>

#include "pairing/DeviceKey.h"
#include "platform/Result.h"

namespace tessline::viewer {

// The device key kept at `path` (PKCS #8 PEM). A missing file is made with a new key, readable
// and writable by its owner alone (mode 0600, whatever the umask); a file that holds no P-256
// key is an error, never replaced.
Result<pairing::DeviceKey> loadOrMakeDeviceKey(const std::string& path);
// A new key kept nowhere.
Result<pairing::DeviceKey> makeDeviceKey();
// The key at `path`, which must exist.
Result<pairing::DeviceKey> loadDeviceKey(const std::string& path);

}  // namespace tessline::viewer
