/*
 * Shares through a relay: `prepare` settles the endpoint and credential, a ready listener opens a
 * bridge to its port, and the bridge's callbacks then drive the status, the pairing code and the
 * retries. `bridge_` names the one bridge whose callbacks count. When it closes, a timer in
 * `relayRetry_` opens the next, so either of them holds back `listenerReady`. Callbacks and timers
 * reach the route through weak pointers, and `stopped_` keeps late ones from opening anything.
 */
#include "pairing/RemoteRoute.h"

#include <algorithm>
#include <utility>

#include "pairing/CredentialStore.h"
#include "texts/Texts.h"

namespace tessline::pairing {

std::string makeRemoteCode(const RemotePair& pair) {
  const std::optional<RemotePair> valid = validPair(pair.key, pair.beta);
  if (!valid) return {};
  return "corvidale://remote#" + valid->key + "." + valid->beta;
}

std::optional<RemotePair> parseRemoteCode(std::string_view text) {
  constexpr std::string_view prefix = "corvidale://remote#";
  if (text.size() < prefix.size()) return std::nullopt;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i];
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    // Only the scheme is read without regard to case; the kind is the writer's own.
    if ((i < 9 ? lower : c) != prefix[i]) return std::nullopt;
  }
  const std::string_view fragment = text.substr(prefix.size());
  // Splits at the first dot; a second dot would land in the beta part, which `validPair` then
  // refuses.
  const std::size_t dot = fragment.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return validPair(fragment.substr(0, dot), fragment.substr(dot + 1));
}

RemoteRoute::RemoteRoute(RouteHost& host, Platform platform) : host_(host), platform_(std::move(platform)) {}

std::optional<Route::Binding> RemoteRoute::prepare() {
  const std::string url = host_.relayURL();
  const std::optional<std::string> endpoint = relayEndpoint(url);
  if (!endpoint) {
    host_.setDetail(url.empty() ? texts::noRelay : texts::relayRefused);
    return std::nullopt;
  }
  Result<RemoteCredential> credential = loadOrCreateCredential(*platform_.secureStore);
  if (!credential) {
    host_.setDetail(platform_.keychainLocked);
    return std::nullopt;
  }
  // Set only once both checks have passed. `openRemoteAccess` later takes the endpoint from here
  // and the credential from the host, so both must be in place before the listener is ready.
  endpoint_ = *endpoint;
  host_.publishRemoteCredential(*credential);
  Binding binding;
  binding.localAddress = std::string(RelayBridge::loopbackAddress);
  binding.key = credential->key;
  return binding;
}

void RemoteRoute::listenerReady(std::optional<std::uint16_t> port) {
  // A listener that is ready again after a wait keeps its bridge, or its retry.
  if (stopped_ || bridge_ || relayRetry_.active() || !port) return;
  openRemoteAccess(*port);
}

void RemoteRoute::openRemoteAccess(std::uint16_t port) {
  // The retry timer calls this directly, without the checks in `listenerReady`, so the state is
  // tested again here.
  if (stopped_ || !host_.online()) return;
  const std::optional<RemoteCredential>& credential = host_.remoteCredential();
  if (!credential) return;
  const std::optional<RemotePair> pair = credential->pair();
  if (!pair) return;
  auto bridge = RelayBridge::make({*platform_.loop, *platform_.webSockets, *platform_.network}, *pair,
                                  RelayBridge::Role::host, endpoint_, port);
  // Stored before `start`, because the ready and close handlers ignore a bridge that is not
  // `bridge_`.
  bridge_ = bridge;
  host_.setStatus(texts::connecting, texts::openingRemoteAccess);
  const std::weak_ptr<RemoteRoute> weakSelf = weak_from_this();
  // The bridge keeps these handlers, so a strong pointer to itself inside them would keep it alive
  // for good.
  const std::weak_ptr<RelayBridge> weakBridge = bridge;
  bridge->setOnReady([weakSelf, weakBridge] {
    auto self = weakSelf.lock();
    auto bridge = weakBridge.lock();
    if (self && bridge) self->relayDidBecomeReady(bridge);
  });
  bridge->setOnClose([weakSelf, weakBridge, port] {
    auto self = weakSelf.lock();
    auto bridge = weakBridge.lock();
    if (self && bridge) self->relayDidClose(bridge, port);
  });
  bridge->start();
}

void RemoteRoute::relayDidBecomeReady(const std::shared_ptr<RelayBridge>& bridge) {
  // A late callback from a replaced or stopped bridge must not touch the state of the current one.
  if (bridge != bridge_) return;
  setRelayReady(true);
  const std::optional<RemoteCredential>& credential = host_.remoteCredential();
  if (credential && credential->device)
    host_.setStatus(texts::readyForPellix, texts::connectFromPellix);
  else
    host_.setStatus(texts::readyToPair, texts::scanOnPellix);
}

void RemoteRoute::relayDidClose(const std::shared_ptr<RelayBridge>& bridge, std::uint16_t port) {
  if (bridge != bridge_) return;
  // Cleared before the host is called, so code that runs inside `endSession` no longer finds the
  // closed bridge.
  bridge_ = nullptr;
  setRelayReady(false);
  if (host_.currentChannel()) host_.endSession();
  // `endSession` may have run `stop`; without this second look a retry would be scheduled after
  // sharing ended.
  if (stopped_) return;
  host_.setStatus(texts::reconnecting, texts::reconnectingToRelay);
  // This wait uses the old value and the next one is doubled up to the limit: after a wait of 16
  // s, min(32, 20) stores 20 s.
  const double delay = retryDelay_;
  retryDelay_ = std::min(2 * delay, longestRetryDelay);
  relayRetry_ = platform_.loop->after(platform::seconds(delay), [weakSelf = weak_from_this(), port] {
    if (auto self = weakSelf.lock()) self->openRemoteAccess(port);
  });
}

void RemoteRoute::adopted() {
  // The timer remembers the channel it was started for, so it cannot close a later viewer's
  // channel. Holding it weakly leaves the channel's lifetime to its owners.
  const std::weak_ptr<protocol::Channel> channel = host_.currentChannel();
  admissionCheck_.cancel();
  admissionCheck_ = platform_.loop->after(platform::seconds(admissionLimit), [weakSelf = weak_from_this(), channel] {
    auto self = weakSelf.lock();
    const std::shared_ptr<protocol::Channel> current = channel.lock();
    if (!self || !current || current != self->host_.currentChannel() || self->host_.paired()) return;
    current->close();
  });
}

void RemoteRoute::admissionMessage(protocol::MessageKind kind, const Bytes& payload) {
  if (kind == protocol::MessageKind::device) admitRemoteDevice(payload);
}

void RemoteRoute::admitRemoteDevice(const Bytes& payload) {
  const std::shared_ptr<protocol::Channel> channel = host_.currentChannel();
  // A `device` message that comes when a viewer is already admitted changes nothing.
  if (!channel || host_.paired()) return;
  std::optional<RemoteCredential> accepted = bindDevice(*platform_.secureStore, host_.remoteCredential(), payload);
  if (!accepted) return channel->close();
  // The accepted credential is published before the viewer is admitted, so the host already has
  // the bound device when the session begins, and `pairingCode` turns empty.
  host_.publishRemoteCredential(std::move(*accepted));
  admissionCheck_.cancel();
  host_.admitViewer();
}

// The wait is reset here and not when the relay becomes ready, so a relay that connects and drops
// without a session still meets growing waits.
void RemoteRoute::sessionBegan() { retryDelay_ = firstRetryDelay; }

void RemoteRoute::viewerLeft() {
  // This call may run `stop`, which empties `bridge_`, so the bridge is read only afterwards. The
  // local copy keeps it alive while its close handler clears `bridge_`.
  host_.endSession();
  // The bridge served this viewer; its close handler reconnects for the next one.
  if (const std::shared_ptr<RelayBridge> bridge = bridge_) bridge->stop();
}

std::string RemoteRoute::pairingCode() const {
  if (stopped_ || !relayReady_) return {};
  const std::optional<RemoteCredential>& credential = host_.remoteCredential();
  // A paired device reconnects without a code.
  if (!credential || credential->device) return {};
  return makeRemoteCode(RemotePair{credential->key, credential->beta});
}

void RemoteRoute::stop() {
  if (stopped_) return;
  // Set first, so whatever the steps below set off already sees a stopped route; a second call
  // returns at once.
  stopped_ = true;
  relayRetry_.cancel();
  admissionCheck_.cancel();
  // Emptying `bridge_` before stopping the bridge makes a late ready callback fail its identity
  // check.
  if (const std::shared_ptr<RelayBridge> bridge = std::exchange(bridge_, nullptr)) {
    bridge->setOnClose(nullptr);  // no reconnection
    bridge->stop();
  }
  setRelayReady(false);
  retryDelay_ = firstRetryDelay;
}

// Changes the route's own flag and the host's published one together; `pairingCode` reads the
// first.
void RemoteRoute::setRelayReady(bool ready) {
  relayReady_ = ready;
  host_.publishRelayReady(ready);
}

}  // namespace tessline::pairing
