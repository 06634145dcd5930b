#include "RelayConnection.h"

namespace tessline::relay {

RelayConnection::RelayConnection(ConnectionId id, QTcpSocket* socket, std::size_t maximumRequestSize,
                                 std::size_t maximumHeaders, std::chrono::milliseconds openingTimeout,
                                 std::size_t maximumBacklog, Events events)
    : id_(id),
      socket_(socket),
      peer_(socket->peerAddress().toString()),
      endpoint_(socket->peerAddress().toString(), socket->peerPort()),
      maximumRequestSize_(maximumRequestSize),
      maximumHeaders_(maximumHeaders),
      maximumBacklog_(maximumBacklog),
      events_(std::move(events)) {
  // Each message goes out as soon as it is queued: a message's short last segment must not wait
  // for the acknowledgement of the one before (Nagle's algorithm against delayed ACKs).
  socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  // The socket holds no more than a whole request: a longer one is refused as soon as it fills.
  socket->setReadBufferSize(static_cast<qint64>(maximumRequestSize));
  QObject::connect(socket, &QTcpSocket::readyRead, &opening_, [this] { readRequest(); });
  QObject::connect(socket, &QTcpSocket::disconnected, &opening_, [this] { end(); });
  QObject::connect(socket, &QTcpSocket::errorOccurred, &opening_, [this] { end(); });
  opening_.setSingleShot(true);
  QObject::connect(&opening_, &QTimer::timeout, &opening_, [this] { end(); });
  opening_.start(openingTimeout);
  if (socket->bytesAvailable() > 0) QTimer::singleShot(0, &opening_, [this] { readRequest(); });
}

RelayConnection::~RelayConnection() {
  done_ = true;
  dropSocket();
  if (web_) {
    QObject::disconnect(web_, nullptr, nullptr, nullptr);
    web_->abort();
    web_->deleteLater();
  }
}

void RelayConnection::readRequest() {
  if (done_ || !socket_ || read_.status != RequestRead::Status::incomplete) return;
  const QByteArray bytes = socket_->peek(static_cast<qint64>(maximumRequestSize_));
  read_ = readUpgradeRequest(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                             maximumRequestSize_, maximumHeaders_);
  if (read_.status != RequestRead::Status::incomplete && events_.requestArrived) events_.requestArrived(*this);
}

void RelayConnection::refuse(const std::string& response) {
  if (done_ || !socket_) return;
  done_ = true;
  opening_.stop();
  QObject::disconnect(socket_, nullptr, &opening_, nullptr);
  QTcpSocket* socket = socket_;
  socket_ = nullptr;
  socket->write(response.data(), static_cast<qint64>(response.size()));
  // The answer goes out first; the socket goes once it is closed.
  QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  socket->disconnectFromHost();
  if (socket->state() == QAbstractSocket::UnconnectedState) socket->deleteLater();
}

void RelayConnection::handOver(const std::function<void(QTcpSocket*)>& take) {
  if (done_ || !socket_) return;
  QObject::disconnect(socket_, &QTcpSocket::readyRead, &opening_, nullptr);
  // WebSocket frames of up to a whole message must fit in the socket's buffer.
  socket_->setReadBufferSize(0);
  handedOver_ = true;
  take(socket_);
}

void RelayConnection::opened(QWebSocket* web) {
  if (done_) {
    web->abort();
    web->deleteLater();
    return;
  }
  opening_.stop();
  if (socket_) QObject::disconnect(socket_, nullptr, &opening_, nullptr);
  socket_ = nullptr;  // the WebSocket's now
  web_ = web;
  const auto limit = static_cast<qint64>(pairing::RelayBridge::maximumMessageSize);
  web->setMaxAllowedIncomingMessageSize(limit);
  web->setMaxAllowedIncomingFrameSize(limit);
  heard_.start();
  QObject::connect(web, &QWebSocket::binaryMessageReceived, &opening_, [this](const QByteArray& data) {
    heard_.start();
    if (!done_ && events_.binary) events_.binary(*this, data);
  });
  QObject::connect(web, &QWebSocket::textMessageReceived, &opening_, [this] {
    if (!done_ && events_.fault) events_.fault(*this);
  });
  QObject::connect(web, &QWebSocket::pong, &opening_, [this] { heard_.start(); });
  QObject::connect(web, &QWebSocket::bytesWritten, &opening_,
                   [this](qint64 bytes) { writtenBytes_ += static_cast<std::uint64_t>(bytes); });
  QObject::connect(web, &QWebSocket::disconnected, &opening_, [this] { end(); });
  if (web->state() != QAbstractSocket::ConnectedState) QTimer::singleShot(0, &opening_, [this] { end(); });
}

void RelayConnection::watchHeartbeat(std::chrono::milliseconds deadline) {
  if (done_ || !web_) return;
  heartbeat_.setInterval(std::max(deadline / 3, std::chrono::milliseconds(1)));
  QObject::connect(&heartbeat_, &QTimer::timeout, &opening_, [this, deadline] {
    if (done_ || !web_ || announced) return heartbeat_.stop();
    if (std::chrono::milliseconds(heard_.elapsed()) >= deadline) {
      heartbeat_.stop();
      if (events_.silent) events_.silent(*this);
      return;
    }
    web_->ping();
  });
  heartbeat_.start();
}

void RelayConnection::sendText(const QString& text) {
  if (!done_ && web_) web_->sendTextMessage(text);
}

void RelayConnection::sendBinary(const QByteArray& data) {
  if (done_ || !web_) return;
  web_->sendBinaryMessage(data);
  // Out to the kernel now: left to the socket's write notifications, each block of Qt's write
  // buffer (a frame's header, its payload) waits for a turn of the event loop of its own.
  web_->flush();
  queuedBytes_ += static_cast<std::uint64_t>(data.size());
  // Written bytes count frame headers too, so the backlog reads a little low, never high.
  if (queuedBytes_ > writtenBytes_ + maximumBacklog_)
    QTimer::singleShot(0, &opening_, [this] {
      if (!done_ && events_.fault) events_.fault(*this);
    });
}

void RelayConnection::close(QWebSocketProtocol::CloseCode code) {
  if (done_) return;
  done_ = true;
  opening_.stop();
  heartbeat_.stop();
  if (web_) {
    QObject::disconnect(web_, nullptr, &opening_, nullptr);
    web_->close(code);
    // Deleted once the closing handshake is over, or at once when the peer is gone.
    QWebSocket* web = web_;
    web_ = nullptr;
    QObject::connect(web, &QWebSocket::disconnected, web, &QObject::deleteLater);
    if (web->state() == QAbstractSocket::UnconnectedState) web->deleteLater();
    QTimer::singleShot(5000, web, [web] { web->abort(); });
  } else {
    dropSocket();
  }
}

void RelayConnection::dropSocket() {
  if (!socket_) return;
  QObject::disconnect(socket_, nullptr, &opening_, nullptr);
  socket_->abort();
  // A handed-over socket is the WebSocket server's, which deletes it once it is disconnected.
  if (!handedOver_) socket_->deleteLater();
  socket_ = nullptr;
}

void RelayConnection::end() {
  if (done_) return;
  if (events_.ended) events_.ended(*this);
}

}  // namespace tessline::relay
