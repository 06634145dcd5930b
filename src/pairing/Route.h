#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pairing/Access.h"
#include "pairing/AwayInvite.h"
#include "pairing/NetworkWatch.h"
#include "pairing/RemoteCredential.h"
#include "platform/Bytes.h"
#include "platform/Network.h"
#include "protocol/Channel.h"
#include "protocol/MessageKind.h"

namespace tessline::pairing {

// What a route may see of the host that runs it and ask of it. The host implements it and
// outlives every route it makes. Main loop only.
//
// Any call that ends sharing (`goOffline`) or the session (`endSession`) may run
// the route's own `stop` or `sessionEnded` before it returns; a route checks its state again
// after such a call.
class RouteHost {
 public:
  using TrustedDevices = std::map<std::string, std::string>;

  virtual ~RouteHost() = default;

  // The published pairing key and service name of the run.
  virtual const std::string& key() const = 0;
  virtual const std::string& serviceName() const = 0;
  virtual bool online() const = 0;
  virtual bool paired() const = 0;
  // The listener of the run; none once sharing stopped.
  virtual std::shared_ptr<platform::Listener> currentListener() const = 0;
  // The one viewer channel; none between viewers.
  virtual std::shared_ptr<protocol::Channel> currentChannel() const = 0;
  virtual bool hasSharingSource() const = 0;

  virtual void setStatus(std::string_view phase, std::string_view detail) = 0;
  virtual void setDetail(std::string_view detail) = 0;
  // Why a route stops sharing; the host publishes it beside `detail`.
  enum class Stop {
    viewerLeft,   // the viewer of a run that serves one viewer left
    passExpired,  // the run's pass ran out
    startFailed,  // the run could not be made ready (no pass)
    user,         // the user's own action (a device forgotten)
  };
  // Stops sharing altogether with `detail` (the route's `stop` runs first).
  virtual void goOffline(std::string_view detail, Stop reason) = 0;
  // Ends the viewer session and leaves sharing on (the route's `sessionEnded` runs).
  virtual void endSession() = 0;
  // Admission is done: the channel takes the session kinds and the session begins with the
  // run's share source. Only while a channel exists and no session runs.
  virtual void admitViewer() = 0;

  // The published fields a route decides the value of.
  virtual void publishAwayPass(std::optional<AwayInvite> pass) = 0;
  virtual void publishApprovalName(std::optional<std::string> name) = 0;
  virtual void publishRelayReady(bool ready) = 0;
  // The approved account devices (identifier → name), kept in the defaults store by the host.
  virtual const TrustedDevices& trustedDevices() const = 0;
  virtual void trustDevice(const std::string& identifier, const std::string& name) = 0;
  // The copy of the stored remote-access credential the host publishes, and its replacement.
  virtual const std::optional<RemoteCredential>& remoteCredential() const = 0;
  virtual void publishRemoteCredential(std::optional<RemoteCredential> credential) = 0;
  // Where the relay service is: the address given for this process (`--relay`), else the
  // setting "relay.url"; empty when neither is set.
  virtual std::string relayURL() const = 0;
};

// One way for a viewer to reach this computer, for one sharing run: where the listener binds,
// what a new channel may send before its session, how a viewer is admitted, which pairing code is
// shown, and what a ready listener and a leaving viewer mean. The host makes one route object
// when sharing starts, calls it in the order below, and keeps it (stopped) until the next start.
//
// Call order: `prepare` once; if it gave a binding, the host makes the listener and goes online,
// then `listenerReady` each time the listener reports ready; per viewer `adopted`, any number of
// `admissionMessage`, `sessionBegan` once admitted, `sessionEnded` whenever a session ends (also
// one that never began), `viewerLeft` when the viewer's channel ended by itself; `stop` once when
// sharing stops. After `stop` the host calls nothing but `pairingCode` and `acceptsViewers`,
// which then answer as when offline.
//
// Main loop only. Every timer a route schedules holds the route weakly and is cancelled by `stop`.
// Routes never hold the host's channel or listener strongly.
class Route {
 public:
  // How the run's listener is made and watched, found by `prepare`.
  struct Binding {
    std::string localAddress;            // the only address the listener accepts on
    std::optional<CapturedNetwork> watched;  // what the network watch compares; none: no watch
    bool advertise = false;              // DNS-SD advertisement under the service name
    bool keepAlive = false;              // TCP keep-alive, cellular interfaces allowed
    std::optional<std::string> key;      // a stored pairing key; none: a fresh one
  };

  virtual ~Route() = default;

  virtual Access access() const = 0;

  // The route's precondition at the start of sharing. None: sharing does not start, and the route
  // has set `detail` to say why (nothing else changes).
  virtual std::optional<Binding> prepare() = 0;

  // The listener reported ready (again, after a wait): the route's own step (a code, an
  // invitation, a pass, the relay). It may stop sharing.
  virtual void listenerReady(std::optional<std::uint16_t> port) = 0;
  // The `detail` shown with "Ready to pair" after a ready listener when no viewer is live; none:
  // the route shows its own status instead.
  virtual std::optional<std::string_view> readyDetail() const = 0;

  // Whether a new connection may become a viewer now (beyond the host's own limits).
  virtual bool acceptsViewers() const { return true; }
  // What a newly adopted channel lets the viewer send before its session begins.
  virtual protocol::MessageKindSet admissionKinds() const { return protocol::sessionKinds; }
  // A connection became the channel: the route's admission step (at once, or a challenge with
  // its time limit).
  virtual void adopted() = 0;
  // A `proof` or `device` message of the current channel; the route ignores kinds it does not
  // admit by.
  virtual void admissionMessage(protocol::MessageKind kind, const Bytes& payload) {
    (void)kind;
    (void)payload;
  }
  virtual void sessionBegan() {}
  virtual void sessionEnded() {}
  // The viewer's channel ended by itself (the viewer left, failed admission or timed out).
  virtual void viewerLeft() = 0;

  // The code the sharing window shows; empty: none.
  virtual std::string pairingCode() const = 0;

  // The user's answer to an approval request, and a trusted device forgotten; only the Apple
  // Account route acts on them.
  virtual void answerApproval(bool approve) { (void)approve; }
  // The identifier of the device waiting for the user's answer, if one waits.
  virtual std::optional<std::string> approvalDevice() const { return std::nullopt; }
  virtual void deviceForgotten() {}

  // Sharing stops: every timer, offer and pass of the run goes.
  virtual void stop() = 0;
};

}  // namespace tessline::pairing
