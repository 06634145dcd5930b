#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pairing/RemoteCredential.h"
#include "platform/MainLoop.h"
#include "platform/Network.h"
#include "platform/WebSocket.h"

namespace tessline::pairing {

// Remote access without an open port: an outgoing WebSocket to the relay service, which joins it
// with the paired viewer's; once joined, the bridge copies bytes both ways between the WebSocket
// and a plain TCP connection on the loopback address. The bytes are the ordinary TLS transport
// of the session, so the relay only ever forwards ciphertext.
//
// The relay protocol as this end sees it: the opening request carries "X-Corvidale-Beta" (the
// pair's beta), "X-Corvidale-Role" ("host" or "viewer") and "Authorization: Bearer <token>".
// The host role then reads the text "ready" (the relay accepted this computer; `onReady`), then
// the text "paired" (a viewer joined; the local side opens), then binary messages of 1 to 32768
// bytes in either direction. Anything else, in any order, stops the bridge. The viewer role
// reads "paired", then opens its loopback listener (`onViewerPort`) for the viewer's own TLS
// client and bridges its one connection.
//
// Each direction keeps one chunk in flight: a local read of at most 32768 bytes is sent as one
// message and the next read waits for that send; a relay message is written to the local side and
// the next one is asked for once that write completed. A ping goes out every 22 s; a pong that
// has not come within 10 s counts as a failed ping.
//
// Main loop only. Used once: after `stop` it is dead and a new bridge serves the next attempt.
// Every completion and timer holds the bridge weakly. `stop` is idempotent, safe from any of its
// own callbacks, and calls `onClose` (unless it was cleared) once.
class RelayBridge : public std::enable_shared_from_this<RelayBridge> {
 public:
  enum class Role { host, viewer };

  static constexpr std::size_t maximumMessageSize = 32768;
  static constexpr std::chrono::seconds openingTimeout{60};
  static constexpr double heartbeatInterval = 22.0;  // seconds between pings
  static constexpr double pongDeadline = 10.0;       // seconds a pong may take
  // The loopback address both roles bridge through.
  static constexpr std::string_view loopbackAddress = "127.0.0.1";

  struct Platform {
    platform::MainLoop& loop;
    platform::WebSocketClient& webSockets;
    platform::Network& network;
  };

  // `endpoint` is a checked relay endpoint (`relayEndpoint`). The host role bridges to our own
  // listener at `localPort`; the viewer role has none and listens itself.
  static std::shared_ptr<RelayBridge> make(Platform platform, RemotePair pair, Role role, std::string endpoint,
                                           std::optional<std::uint16_t> localPort);
  ~RelayBridge();
  RelayBridge(const RelayBridge&) = delete;
  RelayBridge& operator=(const RelayBridge&) = delete;

  // Opens the relay connection, the control loop and the heartbeat. Nothing once started or
  // stopped.
  void start();
  // Tears everything down: the loops, the loopback connection (and listener), the WebSocket with
  // close code 1001; then `onClose`, and every callback is cleared.
  void stop();

  void setOnReady(std::function<void()> handler) { onReady_ = std::move(handler); }
  void setOnViewerPort(std::function<void(std::uint16_t)> handler) { onViewerPort_ = std::move(handler); }
  void setOnClose(std::function<void()> handler) { onClose_ = std::move(handler); }

  Role role() const { return role_; }
  const RemotePair& pair() const { return pair_; }
  bool stopped() const { return stopped_; }
  // The pumps run: the loopback side is open and bytes flow.
  bool receiving() const { return receiving_; }

  // The tokens of the "Authorization" header: the host's is the fingerprint of the token label
  // followed by the key; the viewer's is the fingerprint of the host's.
  static std::string hostToken(std::string_view key);
  static std::string viewerToken(std::string_view key);
  // The opening request of `role` for `pair`.
  static platform::WebSocketRequest openingRequest(const RemotePair& pair, Role role, const std::string& endpoint);

 private:
  struct Token {};

 public:
  RelayBridge(Token, Platform platform, RemotePair pair, Role role, std::string endpoint,
              std::optional<std::uint16_t> localPort);

 private:
  using Message = platform::WebSocket::Message;

  void receiveControl(std::string_view expected);
  void controlMessage(Result<Message> message, std::string_view expected);
  void scheduleHeartbeat();
  void ping();
  void openLocalSide();
  void listenLocally();
  void localStateChanged(platform::Connection::State state);
  void startPumps();
  void readLocal();
  void localRead(Bytes data, std::optional<Error> error);
  void readRemote();
  void remoteMessage(Result<Message> message);

  Platform platform_;
  const Role role_;
  const RemotePair pair_;
  const std::string endpoint_;
  std::optional<std::uint16_t> localPort_;

  std::shared_ptr<platform::WebSocket> web_;
  std::shared_ptr<platform::Connection> tcp_;
  std::shared_ptr<platform::Listener> localListener_;
  platform::TaskHandle heartbeat_;
  platform::TaskHandle pongWait_;
  bool receiving_ = false;
  bool stopped_ = false;

  std::function<void()> onReady_;
  std::function<void(std::uint16_t)> onViewerPort_;
  std::function<void()> onClose_;
};

// "host" or "viewer".
constexpr std::string_view roleName(RelayBridge::Role role) {
  return role == RelayBridge::Role::host ? "host" : "viewer";
}

// The WebSocket endpoint of a relay service address ("relay.url", `--relay`): wss:// with any
// host, or ws:// only when the host is a loopback address literal (127.0.0.0/8 or [::1]) for
// tests and a relay on this computer. A URL without a path gets the relay's "/api/relay". None
// for anything else: another scheme, user information, a query or fragment, no host, a bad port.
std::optional<std::string> relayEndpoint(std::string_view url);

}  // namespace tessline::pairing
