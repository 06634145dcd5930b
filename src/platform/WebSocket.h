#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Bytes.h"
#include "platform/Result.h"

namespace tessline::platform {

// One WebSocket client connection, made by `WebSocketClient::make` and opened by `resume`. Main
// loop only; every completion runs on the main loop, never inside the call that asked for it.
// After `cancel` (or a failure) every outstanding and later completion carries an error.
//
// Messages that arrive before they are asked for wait, in order, for the next `receive`. A
// message over the request's `maximumMessageSize` is never handed over: the connection fails
// instead.
class WebSocket {
 public:
  struct Message {
    enum class Type { text, binary };
    Type type = Type::binary;
    Bytes data;  // a text message's UTF-8 bytes
    bool operator==(const Message&) const = default;
  };
  using ReceiveCompletion = std::function<void(Result<Message>)>;
  using Completion = std::function<void(std::optional<Error>)>;

  // Close codes this program sends.
  static constexpr std::uint16_t goingAway = 1001;

  virtual ~WebSocket() = default;

  // Starts the opening handshake. Once.
  virtual void resume() = 0;
  // The next message; one receive outstanding at a time. Fails when the opening handshake
  // fails (refused, timed out, the certificate not trusted) or the connection ends.
  virtual void receive(ReceiveCompletion completion) = 0;
  // Sends one binary message; completes once it has been handed to the transport.
  virtual void send(Bytes data, Completion completion) = 0;
  // Sends a ping; completes when its pong arrives, or with an error when the connection ends
  // first. A pong that never comes never completes: the caller keeps its own deadline.
  virtual void sendPing(Completion completion) = 0;
  // Closes with `closeCode` and no reason. Idempotent.
  virtual void cancel(std::uint16_t closeCode) = 0;
};

struct WebSocketRequest {
  std::string url;  // ws:// or wss://, already checked by the caller
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::seconds openingTimeout{60};  // for the opening handshake
  std::size_t maximumMessageSize = 1 << 20;
  bool operator==(const WebSocketRequest&) const = default;
};

// Makes WebSocket connections. Every connection is ephemeral: no cookies, no cache, no stored
// credentials; a wss:// peer is always verified against the program's trusted authorities.
// Main loop only.
class WebSocketClient {
 public:
  virtual ~WebSocketClient() = default;
  virtual std::shared_ptr<WebSocket> make(const WebSocketRequest& request) = 0;
};

}  // namespace tessline::platform
