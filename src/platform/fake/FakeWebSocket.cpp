/*
 * Plays a WebSocket connection in memory: `deliver` queues what the relay sends, `receive` stores
 * the one waiting completion, and `settle` pairs the two whenever either side changes. Completions
 * are posted to the loop rather than called directly. A failure or a close code ends the
 * connection for good, and whatever was waiting then completes with an error.
 */
#include "platform/fake/FakeWebSocket.h"

#include <utility>

namespace tessline::platform::fake {

// A failure outranks the close code: after fail() and then cancel(), later calls still report the
// failure.
std::optional<Error> FakeWebSocket::closedError() const {
  if (failure_) return failure_;
  if (closeCode_) return Error{"The WebSocket was closed."};
  return std::nullopt;
}

void FakeWebSocket::receive(ReceiveCompletion completion) {
  if (receiver_) {
    misuses_.push_back("receive() while another is outstanding");
    loop_.post([completion = std::move(completion)] { completion(Error{"A receive is already outstanding."}); });
    return;
  }
  receiver_ = std::move(completion);
  settle();
}

void FakeWebSocket::settle() {
  if (!receiver_) return;
  std::optional<Result<Message>> next;
  if (!inbound_.empty()) {
    next = std::move(inbound_.front());
    inbound_.pop_front();
  } else if (std::optional<Error> error = closedError()) {
    next = Result<Message>(*error);
  } else {
    return;
  }
  // Empties `receiver_` before the completion runs, so the completion can call receive() for the
  // next message without that counting as misuse.
  loop_.post([completion = std::exchange(receiver_, nullptr), message = std::move(*next)]() mutable {
    completion(std::move(message));
  });
}

void FakeWebSocket::deliver(Message message) {
  if (closedError()) return;
  // A message of exactly the maximum size still passes.
  if (message.data.size() > request_.maximumMessageSize) {
    fail(Error{"The relay sent a message larger than allowed."});
    return;
  }
  inbound_.push_back(std::move(message));
  settle();
}

void FakeWebSocket::send(Bytes data, Completion completion) {
  if (std::optional<Error> error = closedError()) {
    loop_.post([completion = std::move(completion), error] {
      if (completion) completion(error);
    });
    return;
  }
  if (holding_) {
    held_.emplace_back(std::move(data), std::move(completion));
    return;
  }
  sent_.push_back(std::move(data));
  loop_.post([completion = std::move(completion)] {
    if (completion) completion(std::nullopt);
  });
}

void FakeWebSocket::releaseSends() {
  // Must come first, or send() would put each one back into `held_`.
  holding_ = false;
  for (auto& [data, completion] : std::exchange(held_, {})) send(std::move(data), std::move(completion));
}

void FakeWebSocket::sendPing(Completion completion) {
  ++pingCount_;
  if (std::optional<Error> error = closedError()) {
    loop_.post([completion = std::move(completion), error] { completion(error); });
    return;
  }
  pongs_.push_back(std::move(completion));
}

bool FakeWebSocket::answerPing() {
  if (pongs_.empty()) return false;
  loop_.post([completion = std::move(pongs_.front())] { completion(std::nullopt); });
  pongs_.pop_front();
  return true;
}

void FakeWebSocket::fail(Error error) {
  if (closedError()) return;
  failure_ = error;
  // Undelivered messages are dropped before settle(), so an outstanding receive gets the error;
  // `failure_` has to be set by then or it would go on waiting.
  inbound_.clear();
  settle();
  for (Completion& completion : std::exchange(pongs_, {}))
    loop_.post([completion = std::move(completion), error] { completion(error); });
  for (auto& [data, completion] : std::exchange(held_, {}))
    loop_.post([completion = std::move(completion), error] {
      if (completion) completion(error);
    });
}

void FakeWebSocket::cancel(std::uint16_t closeCode) {
  // The first close code stays: cancel(1000) and then cancel(1001) leaves 1000. After a failure
  // the code is only recorded, as fail() has already completed everything that waited.
  if (closeCode_ || failure_) {
    if (!closeCode_) closeCode_ = closeCode;
    return;
  }
  closeCode_ = closeCode;
  inbound_.clear();
  settle();
  const Error error{"The WebSocket was closed."};
  for (Completion& completion : std::exchange(pongs_, {}))
    loop_.post([completion = std::move(completion), error] { completion(error); });
  for (auto& [data, completion] : std::exchange(held_, {}))
    loop_.post([completion = std::move(completion), error] {
      if (completion) completion(error);
    });
}

}  // namespace tessline::platform::fake
