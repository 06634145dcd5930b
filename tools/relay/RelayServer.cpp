/*
 * Accepts connections over TLS or plain TCP and turns matching host and viewer requests into pairs
 * whose binary messages are forwarded. Control runs on signals: accept() wraps a socket in a
 * RelayConnection, requestArrived() checks its claim against the enrolment and the pairing table,
 * upgraded() ties the finished WebSocket back to that connection, and announce() tells both ends
 * that they may send. The connection map, the upgrade map and the pairing table share one id per
 * connection, so close() has to clear it from all three. Connections are erased from a zero timer
 * because the handlers run inside a report of the connection they may end.
 */
#include "RelayServer.h"

#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

namespace tessline::relay {

using CloseCode = QWebSocketProtocol::CloseCode;

namespace {

// QSslServer takes up a TLS handshake for every connection it accepts, however many are under
// way. This one drops a connection at once while `limit` handshakes are, and gives each the
// opening time-out of its own, whatever QSslServer's own time-out covers.
class BoundedSslServer final : public QSslServer {
 public:
  BoundedSslServer(std::size_t limit, std::chrono::milliseconds timeout, std::function<void(const std::string&)> refused)
      : limit_(limit), timeout_(timeout), refused_(std::move(refused)) {}

 protected:
  void incomingConnection(qintptr descriptor) override {
    // Counted before the base class makes a socket for this descriptor, so with a limit of 32 the
    // 33rd simultaneous handshake is the first one dropped.
    if (handshakesUnderWay() >= limit_) {
      // The address must be read while the descriptor is still open. The base class is not told of
      // this connection, so closing the descriptor falls to this method.
      refused_(peerOf(static_cast<int>(descriptor)));
      ::close(static_cast<int>(descriptor));
      return;
    }
    QSslServer::incomingConnection(descriptor);
    // The socket QSslServer made for it is a new child of the server.
    for (QSslSocket* socket : findChildren<QSslSocket*>(Qt::FindDirectChildrenOnly)) {
      // The search returns every socket still under the server, older ones included; the mark
      // keeps a later arrival from starting a second timer for them.
      if (socket->property(kWatched).toBool()) continue;
      socket->setProperty(kWatched, true);
      // The socket is the timer's context, so a socket deleted earlier takes its timer with it and
      // the lambda cannot run on a dangling pointer.
      QTimer::singleShot(timeout_, socket, [socket] {
        if (!socket->isEncrypted()) socket->abort();
      });
    }
  }

 private:
  static constexpr const char* kWatched = "tessline-handshake-watched";

  // Derived from the live sockets instead of a counter, so no path that ends a handshake has to
  // remember to count down. Sockets that are encrypted or already disconnected do not count.
  std::size_t handshakesUnderWay() const {
    std::size_t count = 0;
    for (const QSslSocket* socket : findChildren<QSslSocket*>(Qt::FindDirectChildrenOnly))
      count += !socket->isEncrypted() && socket->state() != QAbstractSocket::UnconnectedState;
    return count;
  }

  // Works on the raw descriptor because no Qt socket exists yet at this point. A failed lookup
  // yields a placeholder, so the refusal is still logged.
  static std::string peerOf(int descriptor) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "an unknown address";
    QHostAddress host(reinterpret_cast<const sockaddr*>(&address));
    return host.toString().toStdString();
  }

  const std::size_t limit_;
  const std::chrono::milliseconds timeout_;
  const std::function<void(const std::string&)> refused_;
};

}  // namespace

// The upgrader runs in NonSecureMode even when TLS is on: the listener has done the encryption by
// then, and the upgrader receives sockets that are already connected.
RelayServer::RelayServer(Enrolment enrolment, RelayLimits limits, std::optional<QSslConfiguration> tls,
                         std::function<void(const std::string&)> log)
    : enrolment_(std::move(enrolment)),
      limits_(limits),
      secure_(tls.has_value()),
      log_(std::move(log)),
      upgrader_(QStringLiteral("tessline-relay"), QWebSocketServer::NonSecureMode),
      table_(limits.waitingHostsPerBeta) {
  if (tls) {
    auto server = std::make_unique<BoundedSslServer>(limits_.maximumHandshakes, limits_.openingTimeout,
                                                     [this](const std::string& peer) {
                                                       log_("refused a connection from " + peer +
                                                            ": too many TLS handshakes under way");
                                                     });
    server->setSslConfiguration(*tls);
    server->setHandshakeTimeout(static_cast<int>(limits_.openingTimeout.count()));
    // QSslServer stops accepting while its own 30 pending connections (handshakes included) are
    // under way, which leaves everyone else waiting in the kernel's backlog until they time out;
    // the relay bounds them itself and drops the excess at once instead.
    server->setMaxPendingConnections(static_cast<int>(limits_.maximumHandshakes + limits_.maximumConnections));
    listener_ = std::move(server);
  } else {
    listener_ = std::make_unique<QTcpServer>();
  }
  // This signal comes once a connection is in the pending queue, which for TLS is after its
  // handshake; accept() can then fetch it with nextPendingConnection().
  QObject::connect(listener_.get(), &QTcpServer::pendingConnectionAvailable, listener_.get(), [this] { accept(); });
  QObject::connect(&upgrader_, &QWebSocketServer::newConnection, &upgrader_, [this] { upgraded(); });
}

RelayServer::~RelayServer() {
  // A closed connection reports nothing more, so no handler can change the map while this loop
  // walks it.
  for (auto& [id, connection] : connections_) connection->close(QWebSocketProtocol::CloseCodeGoingAway);
  connections_.clear();
}

// An empty result means success. Port 0 lets the system choose a free port, which url() then
// shows.
std::optional<std::string> RelayServer::listen(const QHostAddress& address, quint16 port) {
  if (!listener_->listen(address, port)) return listener_->errorString().toStdString();
  return std::nullopt;
}

std::string RelayServer::url() const {
  const QHostAddress address = listener_->serverAddress();
  const QString host = address.protocol() == QAbstractSocket::IPv6Protocol ? "[" + address.toString() + "]"
                                                                           : address.toString();
  return QString("%1://%2:%3%4")
      .arg(secure_ ? "wss" : "ws", host)
      .arg(listener_->serverPort())
      .arg(QString::fromUtf8(relayPath.data(), static_cast<qsizetype>(relayPath.size())))
      .toStdString();
}

// The pointer is borrowed from the map and is null for an id that has been erased. A closed
// connection is still found until its zero timer has run.
RelayConnection* RelayServer::find(ConnectionId id) {
  const auto found = connections_.find(id);
  return found == connections_.end() ? nullptr : found->second.get();
}

void RelayServer::accept() {
  while (QTcpSocket* socket = listener_->nextPendingConnection()) {
    // Closed connections awaiting their erasure still count here.
    if (connections_.size() >= limits_.maximumConnections) {
      const std::string busy = refusalResponse(Refusal::busy);
      socket->write(busy.data(), static_cast<qint64>(busy.size()));
      QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      // Queued bytes are sent before the socket closes, so the 503 answer is not cut off.
      socket->disconnectFromHost();
      // A socket that is already disconnected would not emit the signal again, so it is scheduled
      // for deletion here. Deletion is deferred, which lets the log line below still use the
      // socket.
      if (socket->state() == QAbstractSocket::UnconnectedState) socket->deleteLater();
      log_("refused a connection from " + socket->peerAddress().toString().toStdString() + ": " +
           std::string(refusalReason(Refusal::busy)) + " (503)");
      continue;
    }
    // Ids count up and are not reused, so a deferred erase by id cannot hit a newer connection.
    const ConnectionId id = ++lastId_;
    RelayConnection::Events events;
    events.requestArrived = [this](RelayConnection& connection) { requestArrived(connection); };
    events.binary = [this](RelayConnection& connection, QByteArray data) { binary(connection, data); };
    events.fault = [this](RelayConnection& connection) {
      close(connection.id(), QWebSocketProtocol::CloseCodeProtocolError, "a message out of turn");
    };
    events.ended = [this](RelayConnection& connection) {
      close(connection.id(), QWebSocketProtocol::CloseCodeGoingAway, "left");
    };
    events.silent = [this](RelayConnection& connection) {
      close(connection.id(), QWebSocketProtocol::CloseCodeGoingAway, "silent for the heartbeat deadline");
    };
    connections_.emplace(id, std::make_unique<RelayConnection>(id, socket, limits_.maximumRequestSize,
                                                               limits_.maximumHeaders, limits_.openingTimeout,
                                                               limits_.maximumBacklog, std::move(events)));
  }
}

void RelayServer::refuse(RelayConnection& connection, Refusal refusal, const char* role) {
  log_(std::string("refused ") + role + " from " + connection.peer().toStdString() + ": " +
       std::string(refusalReason(refusal)) + " (" + std::to_string(httpStatus(refusal)) + ")");
  connection.refuse(refusalResponse(refusal));
  // Erased later: this runs inside the connection's own report.
  const ConnectionId id = connection.id();
  // RelayServer is no QObject, so upgrader_ serves as the timer's context: when it is destroyed
  // with the server, a pending call is dropped with it.
  QTimer::singleShot(0, &upgrader_, [this, id] { connections_.erase(id); });
}

void RelayServer::requestArrived(RelayConnection& connection) {
  const RequestRead& read = connection.request();
  if (read.status == RequestRead::Status::tooLarge) return refuse(connection, Refusal::requestTooLarge, "a connection");
  if (read.status != RequestRead::Status::complete) return refuse(connection, Refusal::badRequest, "a connection");
  std::variant<RelayClaim, Refusal> claimed = readClaim(read.request, enrolment_);
  if (auto* refusal = std::get_if<Refusal>(&claimed)) {
    // The header is compared with the known roles and just a fixed phrase is passed on, so the
    // peer's own text does not reach the log.
    const auto role = read.request.header("X-Corvidale-Role");
    return refuse(connection, *refusal,
                  role == pairing::roleName(Role::host)     ? "a host"
                  : role == pairing::roleName(Role::viewer) ? "a viewer"
                                                            : "a connection");
  }
  RelayClaim& claim = std::get<RelayClaim>(claimed);
  const bool host = claim.role == Role::host;
  const char* roleText = host ? "a host" : "a viewer";

  std::optional<ConnectionId> joinedHost;
  if (host) {
    auto admitted = table_.admitHost(connection.id(), claim);
    if (auto* refusal = std::get_if<Refusal>(&admitted)) return refuse(connection, *refusal, roleText);
    auto& accepted = std::get<PairingTable::HostAdmitted>(admitted);
    connection.tag = accepted.tag;
    // The table has already let go of these ids in favour of the new host, so they are closed
    // directly and not through close(), which would look for a partner to end.
    for (ConnectionId replaced : accepted.replaced) {
      if (RelayConnection* old = find(replaced)) {
        log_((old->claim && old->claim->role == Role::host ? "host " : "viewer ") + old->tag +
             " replaced by a new connection of its host");
        old->close(QWebSocketProtocol::CloseCodeGoingAway);
        QTimer::singleShot(0, &upgrader_, [this, replaced] { connections_.erase(replaced); });
      }
    }
  } else {
    auto joined = table_.admitViewer(connection.id(), claim);
    if (auto* refusal = std::get_if<Refusal>(&joined)) return refuse(connection, *refusal, roleText);
    auto& accepted = std::get<PairingTable::ViewerJoined>(joined);
    connection.tag = accepted.tag;
    joinedHost = accepted.host;
  }
  // The claim is moved from here; the role was copied into `host` and `roleText` beforehand.
  connection.claim = std::move(claim);
  // Must be filed before the hand-over, since upgraded() aborts a WebSocket whose endpoint it
  // cannot find here.
  upgrading_[connection.endpoint()] = connection.id();
  connection.handOver([this](QTcpSocket* socket) { upgrader_.handleConnection(socket); });
  if (joinedHost) {
    log_("host " + connection.tag + " joined with a viewer from " + connection.peer().toStdString());
    announce(*joinedHost);
  } else {
    log_("host " + connection.tag + " waiting (from " + connection.peer().toStdString() + ")");
  }
}

void RelayServer::upgraded() {
  while (QWebSocket* web = upgrader_.nextPendingConnection()) {
    const auto key = std::make_pair(web->peerAddress().toString(), web->peerPort());
    const auto found = upgrading_.find(key);
    RelayConnection* connection = found == upgrading_.end() ? nullptr : find(found->second);
    if (found != upgrading_.end()) upgrading_.erase(found);
    // The connection ended between its hand-over and the upgrade, so nobody owns this WebSocket.
    if (!connection) {
      web->abort();
      web->deleteLater();
      continue;
    }
    connection->opened(web);
    // The claim is set by now, because requestArrived() stores it before it files the endpoint.
    if (connection->claim->role == Role::host) {
      connection->watchHeartbeat(limits_.heartbeatDeadline);
      connection->sendText(QStringLiteral("ready"));
      // Either end may finish its upgrade first. If the viewer did, its announce() found the host
      // not open and did nothing, so the host's own opening has to try again, after "ready" has
      // gone out.
      if (std::optional<ConnectionId> viewer = table_.partner(connection->id()); viewer) announce(connection->id());
    } else if (std::optional<ConnectionId> host = table_.partner(connection->id()); host) {
      announce(*host);
    }
  }
}

// May be called at any stage of a pairing: it does nothing until both WebSockets are open, and the
// flag lets "paired" go out once.
void RelayServer::announce(ConnectionId hostId) {
  const std::optional<ConnectionId> viewerId = table_.partner(hostId);
  RelayConnection* host = find(hostId);
  RelayConnection* viewer = viewerId ? find(*viewerId) : nullptr;
  if (!host || !viewer || !host->isOpen() || !viewer->isOpen() || host->announced) return;
  host->announced = viewer->announced = true;
  host->sendText(QStringLiteral("paired"));
  viewer->sendText(QStringLiteral("paired"));
}

void RelayServer::binary(RelayConnection& from, const QByteArray& data) {
  const std::optional<ConnectionId> partnerId = table_.partner(from.id());
  RelayConnection* partner = partnerId ? find(*partnerId) : nullptr;
  // Qt has refused anything over the largest size already; an empty message carries nothing.
  if (!from.announced || !partner || data.isEmpty())
    return close(from.id(), QWebSocketProtocol::CloseCodeProtocolError, "a message out of turn");
  partner->sendBinary(data);
}

// Ends a connection together with its partner. The table forgets both in one step and returns the
// partner, so this must come before the closes. A connection without a tag and claim was not
// admitted and ends without a log line.
void RelayServer::close(ConnectionId id, QWebSocketProtocol::CloseCode code, const char* why) {
  RelayConnection* connection = find(id);
  if (!connection) return;
  const std::optional<ConnectionId> partnerId = table_.remove(id);
  if (!connection->tag.empty() && connection->claim)
    log_(std::string(connection->claim->role == Role::host ? "host " : "viewer of host ") + connection->tag + ": " +
         why);
  connection->close(code);
  if (partnerId) {
    if (RelayConnection* partner = find(*partnerId)) partner->close(QWebSocketProtocol::CloseCodeGoingAway);
  }
  // Erased once the report that brought us here has returned.
  QTimer::singleShot(0, &upgrader_, [this, id, partnerId] {
    // Erasing an id that is already gone has no effect, so overlapping timers do no harm.
    connections_.erase(id);
    if (partnerId) connections_.erase(*partnerId);
  });
  // Drops unfinished upgrades of either side, so a WebSocket that still emerges from such a socket
  // is aborted by upgraded().
  for (auto it = upgrading_.begin(); it != upgrading_.end();)
    it = (it->second == id || (partnerId && it->second == *partnerId)) ? upgrading_.erase(it) : std::next(it);
}

}  // namespace tessline::relay
