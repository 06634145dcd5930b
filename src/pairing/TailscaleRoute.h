#pragma once

#include <memory>
#include <optional>
#include <string>

#include "pairing/AwayInvite.h"
#include "pairing/Route.h"
#include "platform/MainLoop.h"
#include "platform/NetworkState.h"

namespace tessline::pairing {

// Tailscale: the listener binds to this computer's first Tailscale address with TCP keep-alive,
// and the code is an eight-hour pass. The same viewer may leave and come back with the same pass
// while it lasts; when it runs out, sharing stops.
class TailscaleRoute final : public Route, public std::enable_shared_from_this<TailscaleRoute> {
 public:
  TailscaleRoute(RouteHost& host, std::shared_ptr<platform::MainLoop> loop,
                 std::shared_ptr<const platform::NetworkState> networkState);

  Access access() const override { return Access::tailscale; }
  // Notes the pass's end, eight hours from now.
  std::optional<Binding> prepare() override;
  // Makes the pass once per listener and schedules its end; without one sharing stops.
  void listenerReady(std::optional<std::uint16_t> port) override;
  std::optional<std::string_view> readyDetail() const override;
  // Only under a pass whose end lies ahead.
  bool acceptsViewers() const override;
  void adopted() override;
  void viewerLeft() override;
  std::string pairingCode() const override;
  void stop() override;

 private:
  void expire(const std::weak_ptr<platform::Listener>& listener);

  RouteHost& host_;
  std::shared_ptr<platform::MainLoop> loop_;
  std::shared_ptr<const platform::NetworkState> networkState_;
  std::string address_;
  platform::WallTime candidateEnd_{};
  std::optional<AwayInvite> awayPass_;
  platform::TaskHandle expiration_;
};

}  // namespace tessline::pairing
