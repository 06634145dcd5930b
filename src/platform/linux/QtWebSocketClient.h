#pragma once

#include <memory>

#include "platform/MainLoop.h"
#include "platform/WebSocket.h"
#include "platform/linux/TlsTrust.h"

namespace tessline::platform::desktop {

// WebSockets through Qt WebSockets. wss:// peers are verified against `trust` (the system's
// authorities and an extra file); a certificate error fails the opening handshake, never is
// ignored. The opening handshake is given the request's time-out; messages and frames over the
// request's largest size make Qt close the connection (code 1009), which fails it here.
//
// A send completes once the socket has written at least the message's bytes, so a caller that
// waits for each send keeps one message in flight instead of filling Qt's write buffer. Pongs
// are matched to their ping by payload.
//
// Main thread; everything it makes posts its completions to `loop`, which outlives it.
class QtWebSocketClient final : public WebSocketClient {
 public:
  QtWebSocketClient(MainLoop& loop, TlsTrust trust) : loop_(loop), trust_(std::move(trust)) {}

  std::shared_ptr<WebSocket> make(const WebSocketRequest& request) override;

 private:
  MainLoop& loop_;
  TlsTrust trust_;
};

}  // namespace tessline::platform::desktop
