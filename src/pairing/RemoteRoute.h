#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pairing/RelayBridge.h"
#include "pairing/Route.h"
#include "platform/MainLoop.h"
#include "platform/Network.h"
#include "platform/SecureStore.h"
#include "platform/WebSocket.h"

namespace tessline::pairing {

// Remote access: the listener binds to the loopback address with the stored credential's key,
// and once it is ready the relay bridge connects out to the relay service, which joins it with
// the paired viewer. The viewer is admitted only with a `device` message within 8 s that names
// the bound device (or binds the first one). Each time the bridge closes, the session (if any)
// ends and the bridge is opened again after 1, 2, 4, 8, 16, then 20 s; a session that begins
// brings the wait back to 1 s. The code (`corvidale://remote#KEY.BETA`) shows only while the
// relay is ready and no device is bound.
class RemoteRoute final : public Route, public std::enable_shared_from_this<RemoteRoute> {
 public:
  struct Platform {
    std::shared_ptr<platform::MainLoop> loop;
    std::shared_ptr<platform::WebSocketClient> webSockets;
    std::shared_ptr<platform::Network> network;
    std::shared_ptr<platform::SecureStore> secureStore;
    std::string keychainLocked;  // the platform's direction to unlock its secure store
  };

  static constexpr double admissionLimit = 8.0;  // seconds to the `device` message
  static constexpr double firstRetryDelay = 1.0;
  static constexpr double longestRetryDelay = 20.0;

  RemoteRoute(RouteHost& host, Platform platform);

  Access access() const override { return Access::remote; }
  // The relay's address and the stored (or a new) credential, published; none with the reason.
  std::optional<Binding> prepare() override;
  // Opens remote access on the port, unless a bridge is open or a retry is waiting.
  void listenerReady(std::optional<std::uint16_t> port) override;
  std::optional<std::string_view> readyDetail() const override { return std::nullopt; }
  protocol::MessageKindSet admissionKinds() const override { return {protocol::MessageKind::device}; }
  void adopted() override;
  void admissionMessage(protocol::MessageKind kind, const Bytes& payload) override;
  void sessionBegan() override;
  void viewerLeft() override;
  std::string pairingCode() const override;
  void stop() override;

  // The relay steps, by their names on the host.
  void openRemoteAccess(std::uint16_t port);
  void relayDidBecomeReady(const std::shared_ptr<RelayBridge>& bridge);
  void relayDidClose(const std::shared_ptr<RelayBridge>& bridge, std::uint16_t port);
  void admitRemoteDevice(const Bytes& payload);

  // For the sharing window and tests.
  const std::shared_ptr<RelayBridge>& bridge() const { return bridge_; }
  bool relayReady() const { return relayReady_; }
  double retryDelay() const { return retryDelay_; }
  bool retryPending() const { return relayRetry_.active(); }

 private:
  void setRelayReady(bool ready);

  RouteHost& host_;
  Platform platform_;
  std::string endpoint_;
  bool stopped_ = false;
  std::shared_ptr<RelayBridge> bridge_;
  bool relayReady_ = false;
  platform::TaskHandle relayRetry_;
  double retryDelay_ = firstRetryDelay;
  platform::TaskHandle admissionCheck_;
};

// The remote pairing code: "corvidale://remote#" + key + "." + beta; empty unless both are
// well-formed.
std::string makeRemoteCode(const RemotePair& pair);
// The viewer's side: the pair a remote code carries; none unless the text is exactly such a
// code (the scheme read without regard to case) with a well-formed key and beta.
std::optional<RemotePair> parseRemoteCode(std::string_view text);

}  // namespace tessline::pairing
