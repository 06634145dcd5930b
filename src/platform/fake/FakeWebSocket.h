#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "platform/WebSocket.h"
#include "platform/fake/FakeLoop.h"

namespace tessline::platform::fake {

// A WebSocket the test plays the relay for. The code under test uses it through `WebSocket`;
// the test delivers messages, answers or loses pings, fails the connection and reads what was
// sent. Completions are posted to the loop. A delivered message over the request's
// `maximumMessageSize` fails the connection instead, as a real one does. Sends complete at once
// unless the test holds them.
class FakeWebSocket final : public WebSocket, public std::enable_shared_from_this<FakeWebSocket> {
 public:
  FakeWebSocket(FakeLoop& loop, WebSocketRequest request) : loop_(loop), request_(std::move(request)) {}

  // WebSocket, the client's end.
  void resume() override { ++resumeCount_; }
  void receive(ReceiveCompletion completion) override;
  void send(Bytes data, Completion completion) override;
  void sendPing(Completion completion) override;
  void cancel(std::uint16_t closeCode) override;

  // The relay's end.
  void deliverText(std::string_view text) { deliver({Message::Type::text, toBytes(text)}); }
  void deliverBinary(Bytes data) { deliver({Message::Type::binary, std::move(data)}); }
  void deliver(Message message);
  // The connection fails: the outstanding receive and every later one, and every ping waiting for
  // its pong, complete with `error`.
  void fail(Error error = Error{"The relay closed the connection."});
  // Answers the oldest ping still waiting for its pong.
  bool answerPing();
  // While held, sends wait (neither completed nor in `sent`) until `releaseSends`.
  void holdSends() { holding_ = true; }
  void releaseSends();

  const WebSocketRequest& request() const { return request_; }
  int resumeCount() const { return resumeCount_; }
  bool receiveOutstanding() const { return static_cast<bool>(receiver_); }
  const std::vector<Bytes>& sent() const { return sent_; }
  std::size_t heldSends() const { return held_.size(); }
  int pingCount() const { return pingCount_; }
  std::size_t pingsWaiting() const { return pongs_.size(); }
  std::optional<std::uint16_t> closeCode() const { return closeCode_; }
  std::size_t queued() const { return inbound_.size(); }
  // Breaches of the contract (a second receive outstanding, a second resume).
  const std::vector<std::string>& misuses() const { return misuses_; }

 private:
  void settle();
  std::optional<Error> closedError() const;

  FakeLoop& loop_;
  WebSocketRequest request_;
  int resumeCount_ = 0;
  std::deque<Result<Message>> inbound_;
  ReceiveCompletion receiver_;
  std::optional<Error> failure_;
  std::optional<std::uint16_t> closeCode_;
  std::vector<Bytes> sent_;
  bool holding_ = false;
  std::vector<std::pair<Bytes, Completion>> held_;
  std::deque<Completion> pongs_;
  int pingCount_ = 0;
  std::vector<std::string> misuses_;
};

// Makes FakeWebSockets and keeps every one it made, in order.
class FakeWebSocketClient final : public WebSocketClient {
 public:
  explicit FakeWebSocketClient(FakeLoop& loop) : loop_(loop) {}
  std::shared_ptr<WebSocket> make(const WebSocketRequest& request) override {
    auto socket = std::make_shared<FakeWebSocket>(loop_, request);
    made_.push_back(socket);
    return socket;
  }
  const std::vector<std::shared_ptr<FakeWebSocket>>& made() const { return made_; }
  std::shared_ptr<FakeWebSocket> last() const { return made_.empty() ? nullptr : made_.back(); }

 private:
  FakeLoop& loop_;
  std::vector<std::shared_ptr<FakeWebSocket>> made_;
};

}  // namespace tessline::platform::fake
