#pragma once

#include <QHostAddress>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QWebSocketServer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "RelayConnection.h"
#include "core/Enrolment.h"
#include "core/PairingTable.h"
#include "core/RelayLimits.h"

namespace tessline::relay {

// The relay service: accepts TCP (or TLS) connections, reads each opening request itself and
// refuses it with its HTTP status, or hands the socket to a QWebSocketServer that only upgrades
// it; then joins each viewer with its waiting host and forwards their binary messages.
//
// Towards a host it sends the text "ready" once the host is accepted, and towards both ends the
// text "paired" once the viewer has joined and both WebSockets are open. Binary messages of 1 to
// 32768 bytes are then forwarded whole and in order; any other message, a message before
// "paired", or either side's end closes both.
//
// Main thread; it owns every connection. `log` receives one line (no newline) per join, end and
// refusal, which names connections by tag and address only.
class RelayServer {
 public:
  RelayServer(Enrolment enrolment, RelayLimits limits, std::optional<QSslConfiguration> tls,
              std::function<void(const std::string&)> log);
  ~RelayServer();
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  // The error's description on failure.
  std::optional<std::string> listen(const QHostAddress& address, quint16 port);
  // "ws://127.0.0.1:PORT/api/relay" or "wss://…" once listening.
  std::string url() const;

 private:
  void accept();
  void requestArrived(RelayConnection& connection);
  void refuse(RelayConnection& connection, Refusal refusal, const char* role);
  void upgraded();
  void announce(ConnectionId host);
  void binary(RelayConnection& from, const QByteArray& data);
  // Closes `connection` and its partner, and forgets both.
  void close(ConnectionId id, QWebSocketProtocol::CloseCode code, const char* why);
  RelayConnection* find(ConnectionId id);

  const Enrolment enrolment_;
  const RelayLimits limits_;
  const bool secure_;
  std::function<void(const std::string&)> log_;
  std::unique_ptr<QTcpServer> listener_;
  QWebSocketServer upgrader_;
  PairingTable table_;
  ConnectionId lastId_ = 0;
  std::map<ConnectionId, std::unique_ptr<RelayConnection>> connections_;
  // Handed-over sockets not upgraded yet, by the peer's address and port.
  std::map<std::pair<QString, quint16>, ConnectionId> upgrading_;
};

}  // namespace tessline::relay
