#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/MainLoop.h"

namespace tessline::pairing {

// The Tailscale pass: lets the viewer reach this computer at its Tailscale address, with the
// run's pairing key, until `expires` (eight hours after sharing started).
struct AwayInvite {
  // The window a pass may span from now: eight hours and two minutes, so that a clock moved back
  // after sharing started gives no pass that outlives its eight hours by much.
  static constexpr std::chrono::seconds longestWindow{28920};
  // How long the pass of a new run lasts.
  static constexpr std::chrono::seconds lifetime{28800};

  std::string host;    // canonical Tailscale address
  std::uint16_t port = 0;
  std::string key;
  std::chrono::sys_seconds expires{};  // always whole seconds since 1970

  bool operator==(const AwayInvite&) const = default;

  // corvidale://away?host=…&port=…&key=…&expires=<seconds since 1970>; empty when no URL can be
  // formed.
  std::string url() const;
};

// The pass for a listener at `address`:`port` with `key`, ending at `candidateEnd` rounded down
// to the second; none unless the address is a Tailscale address, the port is present and not 0,
// the key is 32 characters 0-9, A-F, and the end lies after `now` and at most `longestWindow`
// after it.
std::optional<AwayInvite> makeAwayPass(std::string_view address, std::optional<std::uint16_t> port,
                                       std::string_view key, platform::WallTime candidateEnd,
                                       platform::WallTime now);

// What the viewer reads from a scanned pass (the same checks as `makeAwayPass` but for time).
std::optional<AwayInvite> parseAwayCode(std::string_view text);

}  // namespace tessline::pairing
