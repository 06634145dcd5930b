#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/PairingTable.h"
#include "core/RelayClaim.h"

namespace tessline::relay {

// One connection to the relay, from its acceptance to its end: first the TCP (or TLS) socket
// whose opening request is read, then, once the server accepted it, the WebSocket made from that
// socket. It owns the socket until the hand-over and the WebSocket after it, and the opening
// time-out between the two.
//
// What it reports goes to its `Events`, which the server gives it; every report comes from a Qt
// signal on the main thread, never from inside a call the server made on it. Each report after
// `ended` is suppressed; `ended` comes once.
class RelayConnection {
 public:
  struct Events {
    std::function<void(RelayConnection&)> requestArrived;  // `request()` is whole
    std::function<void(RelayConnection&, QByteArray)> binary;
    std::function<void(RelayConnection&)> fault;  // a text message, or a backlog over the limit
    std::function<void(RelayConnection&)> ended;  // closed, failed or timed out
    std::function<void(RelayConnection&)> silent;  // nothing heard for the heartbeat deadline
  };

  RelayConnection(ConnectionId id, QTcpSocket* socket, std::size_t maximumRequestSize, std::size_t maximumHeaders,
                  std::chrono::milliseconds openingTimeout, std::size_t maximumBacklog, Events events);
  ~RelayConnection();
  RelayConnection(const RelayConnection&) = delete;
  RelayConnection& operator=(const RelayConnection&) = delete;

  ConnectionId id() const { return id_; }
  QString peer() const { return peer_; }
  // The peer's address and port, by which the server finds the WebSocket made from this socket.
  std::pair<QString, quint16> endpoint() const { return endpoint_; }
  const RequestRead& request() const { return read_; }

  // Answers the opening request with `response` and closes.
  void refuse(const std::string& response);
  // The server accepted the request: the socket, its request still unread, is handed to `take`
  // (QWebSocketServer::handleConnection), which answers and upgrades it.
  void handOver(const std::function<void(QTcpSocket*)>& take);
  // The WebSocket made from the handed-over socket. Stops the opening time-out.
  void opened(QWebSocket* web);
  // Pings the peer at a third of `deadline` until it is paired, and reports it `silent` once
  // nothing (a pong or anything else) has come from it for `deadline`: a waiting host that is
  // gone must not hold its place.
  void watchHeartbeat(std::chrono::milliseconds deadline);
  bool isOpen() const { return web_ != nullptr; }

  void sendText(const QString& text);
  // Queues one binary message; a backlog over the limit is reported as a fault.
  void sendBinary(const QByteArray& data);
  // Closes with `code` (a WebSocket close code) or, before the WebSocket, drops the socket.
  // Nothing is reported after it.
  void close(QWebSocketProtocol::CloseCode code);

  // Set by the server: what the request claimed and the tag that names it in the log.
  std::optional<RelayClaim> claim;
  std::string tag;
  bool announced = false;  // "paired" has gone out

 private:
  void readRequest();
  void end();
  void dropSocket();

  const ConnectionId id_;
  QPointer<QTcpSocket> socket_;  // until handed over
  QPointer<QWebSocket> web_;
  QString peer_;
  std::pair<QString, quint16> endpoint_;
  const std::size_t maximumRequestSize_;
  const std::size_t maximumHeaders_;
  const std::size_t maximumBacklog_;
  QTimer opening_;
  QTimer heartbeat_;
  QElapsedTimer heard_;  // since the peer last sent anything
  RequestRead read_;
  std::uint64_t queuedBytes_ = 0;
  std::uint64_t writtenBytes_ = 0;
  bool done_ = false;
  bool handedOver_ = false;
  Events events_;
};

}  // namespace tessline::relay
