#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/Network.h"
#include "platform/ServiceAdvertiser.h"
#include "platform/WebSocket.h"

namespace tessline::platform::desktop {

// `--verbose`: the network as it is, with a line for each thing a user chasing a connection
// problem wants to see — where a listener listens or why it failed, each connection accepted
// (with the peer's address), refused before its handshake ended, through its handshake or failed
// in it (with the TLS words), and closed; each client connection made. Never a key, token or
// pairing code: the lines carry addresses, ports and the system's error texts only. Main loop
// only, as the network it wraps; the listeners and connections it hands out keep a copy of `log`,
// which must stay callable as long as they live.
using VerboseLine = std::function<void(const std::string& line)>;

std::shared_ptr<Network> verboseNetwork(std::shared_ptr<Network> network, VerboseLine log);

// Each service advertised and withdrawn (type, address and port; not the instance name, which the
// pairing code carries).
std::shared_ptr<ServiceAdvertiser> verboseAdvertiser(std::shared_ptr<ServiceAdvertiser> advertiser,
                                                     VerboseLine log);

// Each WebSocket (the relay's): opening, open, failed or ended with the error's words, closed. The
// lines name the scheme, host and port only: never the path, the query or a header.
std::shared_ptr<WebSocketClient> verboseWebSockets(std::shared_ptr<WebSocketClient> client, VerboseLine log);

}  // namespace tessline::platform::desktop
