/*
 * Makes a Tailscale pass only when every input passes its check, so a returned pass holds a
 * canonical address, a nonzero port and a well-formed key.
 */
#include "pairing/AwayInvite.h"

#include "pairing/NetworkEnvironment.h"
#include "pairing/PairingCode.h"

namespace tessline::pairing {

std::optional<AwayInvite> makeAwayPass(std::string_view address, std::optional<std::uint16_t> port,
                                       std::string_view key, platform::WallTime candidateEnd,
                                       platform::WallTime now) {
  // Rounding comes before the checks: with `now` at 100.2 and an end of 100.9, the end becomes 100
  // and no pass is made.
  const auto expires = std::chrono::floor<std::chrono::seconds>(candidateEnd);
  std::optional<std::string> host = tailscaleAddress(address);
  if (!host || !port || *port == 0 || !isWellFormedKey(key)) return std::nullopt;
  if (expires <= now || expires - now > AwayInvite::longestWindow) return std::nullopt;
  return AwayInvite{std::move(*host), *port, std::string(key), std::chrono::sys_seconds(expires.time_since_epoch())};
}

}  // namespace tessline::pairing
