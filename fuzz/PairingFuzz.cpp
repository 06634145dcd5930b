// Arbitrary text through every reader of what a viewer scans or a store hands back: pairing codes
// (Nearby, USB, remote), away passes, the Apple Account invitation, the stored remote credential
// and the relay address a setting names. No reader may crash, throw or hang; what one reads must
// write back to text that reads the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "pairing/AccountInvite.h"
#include "pairing/AwayInvite.h"
#include "pairing/PairingCode.h"
#include "pairing/RelayBridge.h"
#include "pairing/RemoteCredential.h"
#include "pairing/RemoteRoute.h"

using namespace tessline;
using namespace tessline::pairing;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto code = PairingCode::parse(text)) {
    const auto written = code->text();
    check(written.has_value());
    check(PairingCode::parse(*written) == code);
  }
  if (const auto nearby = parseNearbyCode(text)) {
    check(isWellFormedKey(nearby->key));
    const std::string written = makeNearbyCode(nearby->service, nearby->key);
    check(!written.empty() && parseNearbyCode(written) == nearby);
  }
  if (const auto usb = parseUSBCode(text)) {
    check(usb->port != 0 && isWellFormedKey(usb->key));
    const std::string written = makeUSBInvite(usb->host, usb->port, usb->key);
    check(!written.empty() && parseUSBCode(written) == usb);
  }
  if (const auto pass = parseAwayCode(text)) {
    const std::string written = pass->url();
    check(!written.empty() && parseAwayCode(written) == pass);
  }
  if (const auto invite = AccountInvite::read(bytes)) {
    const auto written = invite->write();
    check(written.has_value());
    const auto again = AccountInvite::read(*written);
    check(again && again->id == invite->id && again->name == invite->name && again->service == invite->service &&
          again->key == invite->key);
  }
  if (const auto remote = parseRemoteCode(text)) {
    check(isWellFormedKey(remote->key));
    const std::string written = makeRemoteCode(*remote);
    check(!written.empty() && parseRemoteCode(written) == remote);
  }
  if (const auto endpoint = relayEndpoint(text)) {
    check(endpoint->starts_with("wss://") || endpoint->starts_with("ws://"));
    check(relayEndpoint(*endpoint) == endpoint);
  }
  if (const auto credential = RemoteCredential::read(bytes)) check(RemoteCredential::read(credential->write()) == credential);
  return 0;
}
