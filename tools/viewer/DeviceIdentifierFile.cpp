/*
 * Returns a lasting device identifier from a file, creating the file with a fresh one on first
 * use.
 */
#include "DeviceIdentifierFile.h"

#include "PrivateFile.h"
#include "pairing/PairingCode.h"
#include "protocol/PairingKey.h"

namespace tessline::viewer {

Result<std::string> loadOrMakeDeviceIdentifier(const std::string& path) {
  const std::string fresh = protocol::makePairingKey();
  if (path.empty()) return fresh;
  // Creation is tried first, so there is no gap between checking for the file and making it.
  const Result<bool> made = createPrivateFile(path, fresh + "\n");
  if (!made) return made.error();
  if (*made) return fresh;
  std::optional<std::string> text = readFile(path);
  if (!text) return Error{"Cannot read the device identifier " + path + "."};
  // At most one line feed is dropped; whatever remains must pass the check below.
  if (!text->empty() && text->back() == '\n') text->pop_back();
  if (!pairing::isWellFormedKey(*text)) return Error{path + " holds no device identifier."};
  return std::move(*text);
}

}  // namespace tessline::viewer
