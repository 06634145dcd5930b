#pragma once

#include <memory>

#include "platform/MainLoop.h"
#include "platform/WebSocket.h"
#include "platform/linux/TlsTrust.h"

namespace tessline::platform::desktop {

// WebSockets through Boost.Beast, on the main thread: Beast's io_context is polled by the loop
// when one of its sockets is ready and at the next turn after anything was started on it, so a
// message costs no hand-over between threads. Beast frames and masks a word at a time; frames go
// out with TCP_NODELAY, each message in one write.
//
// wss:// peers are verified (chain and name) against `trust`: the system's authorities and an
// extra file; a certificate error fails the opening handshake, never is ignored. The opening
// handshake (connect, TLS, upgrade) is given the request's time-out. A message over the
// request's largest size fails the connection. Each connection masks with an unpredictable key
// per frame, as clients must.
//
// A send completes once the socket has taken the whole message, so a caller that waits for each
// send keeps one message in flight. The worker reads up to a few messages ahead of `receive`, so
// the peer's next message is already in hand when it is asked for. Pongs are matched to their
// ping by payload. Names are resolved synchronously when a connection starts.
//
// Main thread; `loop` outlives the client and everything it makes.
class BeastWebSocketClient final : public WebSocketClient {
 public:
  BeastWebSocketClient(MainLoop& loop, const TlsTrust& trust);
  ~BeastWebSocketClient() override;

  std::shared_ptr<WebSocket> make(const WebSocketRequest& request) override;

  struct Worker;

 private:
  MainLoop& loop_;
  std::shared_ptr<Worker> worker_;
};

}  // namespace tessline::platform::desktop
