/*
 * Runs client WebSocket connections on Qt's QWebSocket and reports results by posting to the main
 * loop. A connection is built idle; resume() wires the signals, starts the opening timer and opens
 * it. Arriving messages queue up until a receive is waiting, and settle() pairs the two one at a
 * time. Sends wait for a running count of written bytes, pings for a pong with their payload.
 * Failure, time-out, the peer's close and cancel() all lead to end(), whose first error sticks and
 * answers what is still waiting.
 */
#include "platform/linux/QtWebSocketClient.h"

#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <cstring>
#include <deque>
#include <map>
#include <utility>

namespace tessline::platform::desktop {
namespace {

class QtWebSocket final : public WebSocket, public std::enable_shared_from_this<QtWebSocket> {
 public:
  // Limits and TLS settings are in place before resume() opens the socket.
  QtWebSocket(MainLoop& loop, WebSocketRequest request, QSslConfiguration tls)
      : loop_(loop), request_(std::move(request)), socket_(new QWebSocket) {
    socket_->setSslConfiguration(tls);
    socket_->setMaxAllowedIncomingMessageSize(request_.maximumMessageSize);
    socket_->setMaxAllowedIncomingFrameSize(request_.maximumMessageSize);
  }

  // Signals are cut before abort(), which can emit more of them. Completions still waiting are
  // dropped uncalled.
  ~QtWebSocket() override {
    QObject::disconnect(socket_, nullptr, nullptr, nullptr);
    socket_->abort();
    socket_->deleteLater();  // never inside its own signal
  }

  // Needs a shared_ptr owner already, so this cannot move into the constructor. Signals hold the
  // object weakly: they do not keep it alive, but a handler that has started holds it until it
  // returns.
  void resume() override {
    if (resumed_) return;
    resumed_ = true;
    const std::weak_ptr<QtWebSocket> weak = weak_from_this();
    const auto on = [weak](auto member) {
      return [weak, member](auto&&... arguments) {
        if (auto self = weak.lock()) ((*self).*member)(std::forward<decltype(arguments)>(arguments)...);
      };
    };
    QObject::connect(socket_, &QWebSocket::connected, socket_, on(&QtWebSocket::opened));
    QObject::connect(socket_, &QWebSocket::textMessageReceived, socket_, on(&QtWebSocket::textArrived));
    QObject::connect(socket_, &QWebSocket::binaryMessageReceived, socket_, on(&QtWebSocket::binaryArrived));
    QObject::connect(socket_, &QWebSocket::pong, socket_, on(&QtWebSocket::pongArrived));
    QObject::connect(socket_, &QWebSocket::bytesWritten, socket_, on(&QtWebSocket::written));
    QObject::connect(socket_, &QWebSocket::sslErrors, socket_, on(&QtWebSocket::certificateRefused));
    QObject::connect(socket_, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), socket_,
                     on(&QtWebSocket::socketFailed));
    QObject::connect(socket_, &QWebSocket::disconnected, socket_, on(&QtWebSocket::closedByPeer));

    opening_ = new QTimer(socket_);
    opening_->setSingleShot(true);
    QObject::connect(opening_, &QTimer::timeout, socket_, [weak] {
      if (auto self = weak.lock()) self->end(Error{"The relay did not answer the opening request in time."});
    });
    opening_->start(std::chrono::milliseconds(request_.openingTimeout));

    QNetworkRequest request(QUrl(QString::fromStdString(request_.url)));
    for (const auto& [name, value] : request_.headers)
      request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    socket_->open(request);
  }

  // One receive may wait at a time; a second is answered with an error through the loop and leaves
  // the first in place.
  void receive(ReceiveCompletion completion) override {
    if (receiver_) {
      loop_.post([completion = std::move(completion)] { completion(Error{"A receive is already outstanding."}); });
      return;
    }
    receiver_ = std::move(completion);
    settle();
  }

  void send(Bytes data, Completion completion) override {
    if (failure_) return post(std::move(completion), failure_);
    const QByteArray message(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
    socket_->sendBinaryMessage(message);
    // The frame's own header is not counted: a completion may come a little early, never late.
    queuedBytes_ += data.size();
    // With sends of 100 and 50 bytes the thresholds are 100 and 150, so a written total of 120
    // completes the first only.
    sends_.push_back({queuedBytes_, std::move(completion)});
    // An empty message does not raise the threshold, so it may be met already.
    completeWrittenSends();
  }

  void sendPing(Completion completion) override {
    if (failure_) return post(std::move(completion), failure_);
    // Each id is new, so no two waiting pings share a map key.
    const std::uint64_t id = ++lastPing_;
    QByteArray payload(sizeof id, '\0');
    std::memcpy(payload.data(), &id, sizeof id);
    pings_.emplace(payload, std::move(completion));
    socket_->ping(payload);
  }

  // Asks for a closing handshake, then fails whatever waits; a second call does nothing.
  void cancel(std::uint16_t closeCode) override {
    if (closed_) return;
    closed_ = true;
    if (!failure_) socket_->close(static_cast<QWebSocketProtocol::CloseCode>(closeCode), QString());
    end(Error{"The relay connection was closed."});
  }

 private:
  struct PendingSend {
    std::uint64_t threshold;  // written bytes at which it has gone out
    Completion completion;
  };

  void opened() {
    if (opening_) opening_->stop();
  }
  void textArrived(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    arrive({Message::Type::text, Bytes(utf8.begin(), utf8.end())});
  }
  void binaryArrived(const QByteArray& data) { arrive({Message::Type::binary, Bytes(data.begin(), data.end())}); }
  void arrive(Message message) {
    if (failure_) return;
    inbound_.push_back(std::move(message));
    settle();
  }
  void pongArrived(quint64, const QByteArray& payload) {
    const auto found = pings_.find(payload);
    // A pong nobody asked for, or one whose ping has been answered, is ignored.
    if (found == pings_.end()) return;
    post(std::move(found->second), std::nullopt);
    pings_.erase(found);
  }
  void written(qint64 bytes) {
    writtenBytes_ += static_cast<std::uint64_t>(bytes);
    completeWrittenSends();
  }
  void completeWrittenSends() {
    while (!sends_.empty() && sends_.front().threshold <= writtenBytes_) {
      post(std::move(sends_.front().completion), std::nullopt);
      sends_.pop_front();
    }
  }
  void certificateRefused(const QList<QSslError>& errors) {
    std::string text = "The relay's certificate is not trusted";
    if (!errors.isEmpty()) text += ": " + errors.front().errorString().toStdString();
    end(Error{text + "."});
  }
  void socketFailed(QAbstractSocket::SocketError) { end(Error{socket_->errorString().toStdString()}); }
  void closedByPeer() {
    const QString reason = socket_->closeReason();
    end(Error{reason.isEmpty() ? "The relay closed the connection." : reason.toStdString()});
  }

  // The connection is over: every outstanding and later completion carries `error`.
  void end(Error error) {
    if (failure_) return;
    // Set before abort(), whose disconnected signal can come straight back here and must find the
    // first error.
    failure_ = std::move(error);
    if (opening_) opening_->stop();
    // After cancel() the closing handshake is still under way, and abort() would cut it off.
    if (!closed_) socket_->abort();
    inbound_.clear();
    settle();
    for (auto& [payload, completion] : std::exchange(pings_, {})) post(std::move(completion), failure_);
    for (PendingSend& pending : std::exchange(sends_, {})) post(std::move(pending.completion), failure_);
  }

  // Hands the oldest message, or else the failure, to a waiting receive. The receiver is emptied
  // as it is posted, so one receive gets one answer and its completion may ask for the next.
  void settle() {
    if (!receiver_) return;
    if (!inbound_.empty()) {
      Message message = std::move(inbound_.front());
      inbound_.pop_front();
      loop_.post([completion = std::exchange(receiver_, nullptr), message = std::move(message)]() mutable {
        completion(std::move(message));
      });
    } else if (failure_) {
      loop_.post([completion = std::exchange(receiver_, nullptr), error = *failure_] { completion(error); });
    }
  }

  // Completions run from the loop, not inside the call or Qt signal that settled them. An empty
  // one is skipped.
  void post(Completion completion, std::optional<Error> error) {
    if (completion) loop_.post([completion = std::move(completion), error = std::move(error)] { completion(error); });
  }

  MainLoop& loop_;
  WebSocketRequest request_;
  QWebSocket* socket_;
  QTimer* opening_ = nullptr;  // a child of the socket
  bool resumed_ = false;
  bool closed_ = false;
  std::optional<Error> failure_;
  std::deque<Message> inbound_;
  ReceiveCompletion receiver_;
  std::uint64_t queuedBytes_ = 0;
  std::uint64_t writtenBytes_ = 0;
  std::deque<PendingSend> sends_;
  std::uint64_t lastPing_ = 0;
  std::map<QByteArray, Completion> pings_;
};

}  // namespace

// The result stays unconnected until its resume().
std::shared_ptr<WebSocket> QtWebSocketClient::make(const WebSocketRequest& request) {
  return std::make_shared<QtWebSocket>(loop_, request, trust_.clientConfiguration());
}

}  // namespace tessline::platform::desktop
