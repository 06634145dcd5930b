#pragma once

#include <chrono>
#include <cstddef>

namespace tessline::relay {

// Everything that reaches the relay from the network is bounded by these.
struct RelayLimits {
  // The opening request: its bytes up to and including the blank line, and its header lines.
  std::size_t maximumRequestSize = 8192;
  std::size_t maximumHeaders = 32;
  // From the accepted TCP connection (TLS included) to the WebSocket's upgrade.
  std::chrono::milliseconds openingTimeout{10000};
  // TLS handshakes under way at once (each is bounded by the opening time-out as well); more
  // connections are dropped as soon as they arrive, so that stalled handshakes cannot pile up.
  std::size_t maximumHandshakes = 32;
  // A waiting host heard nothing from for this long (no pong to the relay's pings, which go out
  // at a third of it) is let go.
  std::chrono::milliseconds heartbeatDeadline{32000};
  // Hosts of one enrolment waiting for their viewer at once (a computer reconnecting replaces its
  // own waiting connection, so more than one means several keys under one enrolment).
  std::size_t waitingHostsPerBeta = 4;
  // Connections of any kind and state at once; more are closed as soon as they are accepted.
  std::size_t maximumConnections = 256;
  // Bytes one side may have queued towards the other before the relay gives up on the pair: both
  // ends keep one message in flight and the viewer pulls one picture at a time, so only a peer
  // that stopped reading gets here.
  std::size_t maximumBacklog = 8 * 1024 * 1024;
};

}  // namespace tessline::relay
