#include "pairing/RelayBridge.h"

#include <arpa/inet.h>

#include <cctype>
#include <utility>

#include "protocol/ViewerContract.h"

namespace tessline::pairing {

using platform::Connection;
using platform::Listener;
using platform::WebSocket;

namespace {

constexpr std::string_view kReady = "ready";
constexpr std::string_view kPaired = "paired";

}  // namespace

std::shared_ptr<RelayBridge> RelayBridge::make(Platform platform, RemotePair pair, Role role, std::string endpoint,
                                               std::optional<std::uint16_t> localPort) {
  return std::make_shared<RelayBridge>(Token{}, platform, std::move(pair), role, std::move(endpoint), localPort);
}

RelayBridge::RelayBridge(Token, Platform platform, RemotePair pair, Role role, std::string endpoint,
                         std::optional<std::uint16_t> localPort)
    : platform_(platform), role_(role), pair_(std::move(pair)), endpoint_(std::move(endpoint)), localPort_(localPort) {}

RelayBridge::~RelayBridge() {
  // Dropped without `stop`: the owner wants no close report, but nothing may stay open.
  heartbeat_.cancel();
  pongWait_.cancel();
  if (stopped_) return;
  if (localListener_) {
    localListener_->setStateHandler(nullptr);
    localListener_->cancel();
  }
  if (tcp_) {
    tcp_->setStateHandler(nullptr);
    tcp_->cancel();
  }
  if (web_) web_->cancel(WebSocket::goingAway);
}

std::string RelayBridge::hostToken(std::string_view key) {
  return textFingerprint(std::string(protocol::relayTokenLabel) + std::string(key));
}

std::string RelayBridge::viewerToken(std::string_view key) { return textFingerprint(hostToken(key)); }

platform::WebSocketRequest RelayBridge::openingRequest(const RemotePair& pair, Role role, const std::string& endpoint) {
  platform::WebSocketRequest request;
  request.url = endpoint;
  request.headers = {{"X-Corvidale-Beta", pair.beta},
                     {"X-Corvidale-Role", std::string(roleName(role))},
                     {"Authorization", "Bearer " + (role == Role::host ? hostToken(pair.key) : viewerToken(pair.key))}};
  request.openingTimeout = openingTimeout;
  request.maximumMessageSize = maximumMessageSize;
  return request;
}

void RelayBridge::start() {
  if (stopped_ || web_) return;
  web_ = platform_.webSockets.make(openingRequest(pair_, role_, endpoint_));
  web_->resume();
  receiveControl(role_ == Role::host ? kReady : kPaired);
  scheduleHeartbeat();
}

void RelayBridge::stop() {
  if (stopped_) return;
  stopped_ = true;
  // `onClose` may let go of this bridge: it stays alive until stop returns.
  const std::shared_ptr<RelayBridge> self = shared_from_this();
  heartbeat_.cancel();
  pongWait_.cancel();
  if (localListener_) localListener_->cancel();
  if (tcp_) tcp_->cancel();
  if (web_) web_->cancel(WebSocket::goingAway);
  std::function<void()> onClose = std::move(onClose_);
  onClose_ = nullptr;
  onReady_ = nullptr;
  onViewerPort_ = nullptr;
  if (onClose) onClose();
}

// --- The control loop ---

void RelayBridge::receiveControl(std::string_view expected) {
  web_->receive([weak = weak_from_this(), web = web_, expected](Result<Message> message) {
    auto self = weak.lock();
    if (!self || self->stopped_ || self->web_ != web) return;
    self->controlMessage(std::move(message), expected);
  });
}

void RelayBridge::controlMessage(Result<Message> message, std::string_view expected) {
  if (!message || message->type != Message::Type::text || toString(message->data) != expected) return stop();
  if (expected == kReady) {
    if (onReady_) onReady_();
    if (stopped_) return;
    return receiveControl(kPaired);
  }
  if (role_ == Role::host) return openLocalSide();
  listenLocally();
}

// --- The heartbeat ---

void RelayBridge::scheduleHeartbeat() {
  heartbeat_ = platform_.loop.after(platform::seconds(heartbeatInterval), [weak = weak_from_this()] {
    if (auto self = weak.lock(); self && !self->stopped_) self->ping();
  });
}

void RelayBridge::ping() {
  const std::weak_ptr<RelayBridge> weak = weak_from_this();
  pongWait_ = platform_.loop.after(platform::seconds(pongDeadline), [weak] {
    if (auto self = weak.lock()) self->stop();
  });
  web_->sendPing([weak, web = web_](std::optional<Error> error) {
    auto self = weak.lock();
    if (!self || self->stopped_ || self->web_ != web) return;
    self->pongWait_.cancel();
    if (error) return self->stop();
    self->scheduleHeartbeat();
  });
}

// --- The loopback side ---

void RelayBridge::openLocalSide() {
  if (stopped_) return;
  if (!localPort_) return stop();
  tcp_ = platform_.network.makePlainClient(std::string(loopbackAddress), *localPort_);
  tcp_->setStateHandler([weak = weak_from_this(), tcp = std::weak_ptr<Connection>(tcp_)](Connection::State state,
                                                                                       std::optional<Error>) {
    auto self = weak.lock();
    if (!self || self->stopped_ || self->tcp_ != tcp.lock()) return;
    self->localStateChanged(state);
  });
  tcp_->start();
}

void RelayBridge::listenLocally() {
  Result<std::shared_ptr<Listener>> made = platform_.network.makePlainListener(std::string(loopbackAddress));
  if (!made) return stop();
  localListener_ = *made;
  const std::weak_ptr<RelayBridge> weak = weak_from_this();
  localListener_->setStateHandler([weak](Listener::State state, std::optional<Error>) {
    auto self = weak.lock();
    if (!self || self->stopped_) return;
    if (state == Listener::State::failed || state == Listener::State::cancelled) return self->stop();
    if (state != Listener::State::ready) return;
    const std::optional<std::uint16_t> port = self->localListener_->port();
    if (port && self->onViewerPort_) self->onViewerPort_(*port);
  });
  localListener_->setNewConnectionHandler([weak](std::shared_ptr<Connection> connection) {
    auto self = weak.lock();
    // One viewer connection per bridge; any other is refused.
    if (!self || self->stopped_ || self->tcp_) return connection->cancel();
    self->tcp_ = connection;
    connection->setStateHandler([weak, tcp = std::weak_ptr<Connection>(connection)](Connection::State state,
                                                                                  std::optional<Error>) {
      auto self = weak.lock();
      if (!self || self->stopped_ || self->tcp_ != tcp.lock()) return;
      self->localStateChanged(state);
    });
    connection->start();
  });
  localListener_->start();
}

void RelayBridge::localStateChanged(Connection::State state) {
  switch (state) {
    case Connection::State::failed:
    case Connection::State::cancelled: return stop();
    case Connection::State::ready:
      if (!receiving_ && web_) {
        receiving_ = true;
        startPumps();
      }
      return;
    case Connection::State::setup:
    case Connection::State::preparing:
    case Connection::State::waiting: return;
  }
}

// --- The pumps ---

void RelayBridge::startPumps() {
  readLocal();
  readRemote();
}

void RelayBridge::readLocal() {
  tcp_->receiveSome(maximumMessageSize, [weak = weak_from_this(), tcp = tcp_](Bytes data, std::optional<Error> error) {
    auto self = weak.lock();
    if (!self || self->stopped_ || self->tcp_ != tcp) return;
    self->localRead(std::move(data), std::move(error));
  });
}

void RelayBridge::localRead(Bytes data, std::optional<Error> error) {
  // Nothing read is the end of the stream or its failure: the viewer's session is over.
  if (data.empty() || error) return stop();
  web_->send(std::move(data), [weak = weak_from_this(), web = web_](std::optional<Error> error) {
    auto self = weak.lock();
    if (!self || self->stopped_ || self->web_ != web) return;
    if (error) return self->stop();
    self->readLocal();
  });
}

void RelayBridge::readRemote() {
  web_->receive([weak = weak_from_this(), web = web_](Result<Message> message) {
    auto self = weak.lock();
    if (!self || self->stopped_ || self->web_ != web) return;
    self->remoteMessage(std::move(message));
  });
}

void RelayBridge::remoteMessage(Result<Message> message) {
  if (!message || message->type != Message::Type::binary || message->data.empty() ||
      message->data.size() > maximumMessageSize)
    return stop();
  tcp_->send(std::move(message->data), [weak = weak_from_this(), tcp = tcp_](std::optional<Error> error) {
    auto self = weak.lock();
    if (!self || self->stopped_ || self->tcp_ != tcp) return;
    if (error) return self->stop();
    self->readRemote();
  });
}

// --- The relay's address ---

namespace {

bool isLoopbackLiteral(const std::string& host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr v6{};
    return inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
  }
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) != 1) return false;
  return (ntohl(v4.s_addr) >> 24) == 127;
}

bool validHost(const std::string& host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    in6_addr v6{};
    return host.size() > 2 && host.back() == ']' &&
           inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6) == 1;
  }
  for (char c : host)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
  return true;
}

}  // namespace

std::optional<std::string> relayEndpoint(std::string_view url) {
  std::string lower(url.substr(0, std::min<std::size_t>(url.size(), 6)));
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  bool secure;
  std::string_view rest;
  if (lower.starts_with("wss://")) {
    secure = true;
    rest = url.substr(6);
  } else if (lower.starts_with("ws://")) {
    secure = false;
    rest = url.substr(5);
  } else {
    return std::nullopt;
  }
  if (rest.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  const std::size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  std::string path(slash == std::string_view::npos ? std::string_view() : rest.substr(slash));
  if (authority.find('@') != std::string_view::npos) return std::nullopt;

  std::string host;
  std::string_view portText;
  bool hasPort = false;
  if (authority.starts_with("[")) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = std::string(authority.substr(0, close + 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      hasPort = true;
      portText = after.substr(1);
    }
  } else {
    const std::size_t colon = authority.find(':');
    host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      hasPort = true;
      portText = authority.substr(colon + 1);
    }
  }
  if (!validHost(host)) return std::nullopt;
  if (hasPort) {
    if (portText.empty() || portText.size() > 5 || portText.front() == '0') return std::nullopt;
    unsigned port = 0;
    for (char c : portText) {
      if (c < '0' || c > '9') return std::nullopt;
      port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (port == 0 || port > 65535) return std::nullopt;
  }
  // Plain WebSockets carry the enrolment value in the clear: only to this computer.
  if (!secure && !isLoopbackLiteral(host)) return std::nullopt;
  if (path.empty() || path == "/") path = "/api/relay";
  for (char c : path)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) return std::nullopt;
  return std::string(secure ? "wss://" : "ws://") + std::string(authority) + path;
}

}  // namespace tessline::pairing
