#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Result.h"

namespace tessline::relay {

// What tessline-relay was asked to do, from its command line.
struct RelayOptions {
  std::string address;  // an IPv4 or IPv6 address literal, without brackets
  std::uint16_t port = 0;  // 0: any free port (the relay prints the one it got)
  std::string enrolledFile;
  // Both or neither: TLS (wss://) with this certificate chain and key, else plain ws://, which
  // only a loopback address may serve.
  std::string certificateFile;
  std::string keyFile;
  std::chrono::milliseconds openingTimeout{10000};
  // How long a waiting host may stay silent (no pong to the relay's pings, nothing else) before
  // the relay lets it go: a host pings every 22 s and waits 10 s for the pong.
  std::chrono::milliseconds heartbeatDeadline{32000};

  bool secure() const { return !certificateFile.empty(); }
};

// Parses argv (without --help and --version, which main answers first); the Error's description
// is the message for the user, the usage included where it helps.
Result<RelayOptions> parseRelayOptions(int argc, char** argv);

std::string relayUsage();
// "tessline-relay VERSION\n".
std::string relayVersionLine();

// Whether `address` (a literal, IPv6 without brackets) is in 127.0.0.0/8 or is ::1.
bool isLoopbackAddress(const std::string& address);

}  // namespace tessline::relay
