/*
 * Makes, loads or stores this device's key, turning each failure into an error message.
 */
#include "DeviceKeyFile.h"

#include "PrivateFile.h"

namespace tessline::viewer {

Result<pairing::DeviceKey> makeDeviceKey() {
  std::optional<pairing::DeviceKey> key = pairing::DeviceKey::generate();
  if (!key) return Error{"Cannot make a device key."};
  return std::move(*key);
}

Result<pairing::DeviceKey> loadDeviceKey(const std::string& path) {
  const std::optional<std::string> text = readFile(path);
  if (!text) return Error{"Cannot read the device key " + path + "."};
  std::optional<pairing::DeviceKey> key = pairing::DeviceKey::fromPem(*text);
  if (!key) return Error{path + " holds no P-256 device key."};
  return std::move(*key);
}

Result<pairing::DeviceKey> loadOrMakeDeviceKey(const std::string& path) {
  // Generated before it is known whether the file exists; when it does, this key is discarded and
  // the stored one is loaded.
  std::optional<pairing::DeviceKey> key = pairing::DeviceKey::generate();
  const std::string pem = key ? key->pem() : std::string();
  // Also catches a key that could not be written as PEM, so an empty file is never made.
  if (pem.empty()) return Error{"Cannot make a device key."};
  const Result<bool> made = createPrivateFile(path, pem);
  if (!made) return made.error();
  if (!*made) return loadDeviceKey(path);
  return std::move(*key);
}

}  // namespace tessline::viewer
