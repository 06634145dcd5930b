/*
 * Shares over a Tailscale address under a pass that expires. Preparation picks the address and
 * fixes the end time, and must come first because the ready listener builds the pass from both.
 * From then on the held pass decides whether viewers are accepted and what code is shown, until
 * its timer or a stop ends it.
 */
#include "pairing/TailscaleRoute.h"

#include <algorithm>

#include "pairing/NetworkEnvironment.h"
#include "texts/Texts.h"

namespace tessline::pairing {

TailscaleRoute::TailscaleRoute(RouteHost& host, std::shared_ptr<platform::MainLoop> loop,
                               std::shared_ptr<const platform::NetworkState> networkState)
    : host_(host), loop_(std::move(loop)), networkState_(std::move(networkState)) {}

std::optional<Route::Binding> TailscaleRoute::prepare() {
  const std::vector<std::string> addresses = tailscaleAddresses(*networkState_);
  if (addresses.empty()) {
    host_.setDetail(texts::noTailscale);
    return std::nullopt;
  }
  address_ = addresses.front();
  // The end counts from preparation, so waiting for the listener uses up the pass: ready ten
  // minutes later, it has ten minutes less.
  candidateEnd_ = loop_->wallNow() + AwayInvite::lifetime;
  Binding binding;
  binding.localAddress = address_;
  binding.watched = CapturedNetwork{};
  binding.watched->tailscaleAddress = address_;
  binding.keepAlive = true;
  return binding;
}

void TailscaleRoute::listenerReady(std::optional<std::uint16_t> port) {
  // A listener that is ready again after a wait keeps its pass and its end.
  if (awayPass_) return;
  const platform::WallTime now = loop_->wallNow();
  awayPass_ = makeAwayPass(address_, port, host_.key(), candidateEnd_, now);
  if (!awayPass_) return host_.goOffline(texts::passFailed, RouteHost::Stop::startFailed);
  host_.publishAwayPass(awayPass_);

  // An end already past gives a delay of zero, not a negative one.
  const platform::Duration due = std::max(platform::Duration::zero(),
                                          std::chrono::duration_cast<platform::Duration>(awayPass_->expires - now));
  // Weak references keep the pending timer from prolonging the life of the route or the listener.
  const std::weak_ptr<TailscaleRoute> weakSelf = weak_from_this();
  const std::weak_ptr<platform::Listener> weakListener = host_.currentListener();
  expiration_ = loop_->after(due, [weakSelf, weakListener] {
    if (auto self = weakSelf.lock()) self->expire(weakListener);
  });
}

void TailscaleRoute::expire(const std::weak_ptr<platform::Listener>& listener) {
  // Only the listener that made the pass ends with it.
  const std::shared_ptr<platform::Listener> made = listener.lock();
  if (!made || made != host_.currentListener()) return;
  host_.goOffline(texts::passExpired, RouteHost::Stop::passExpired);
}

std::optional<std::string_view> TailscaleRoute::readyDetail() const { return texts::scanCode; }

// Compares with the clock itself, so a timer that runs late doesn't extend the pass.
bool TailscaleRoute::acceptsViewers() const { return awayPass_ && awayPass_->expires > loop_->wallNow(); }

void TailscaleRoute::adopted() { host_.admitViewer(); }

void TailscaleRoute::viewerLeft() {
  // Past the end nobody could rejoin, so sharing stops; otherwise only the session ends and the
  // pass stays.
  if (!acceptsViewers()) return host_.goOffline(texts::viewerDisconnected, RouteHost::Stop::viewerLeft);
  host_.endSession();
  host_.setStatus(texts::tailscaleReady, texts::reconnectWithPass);
}

std::string TailscaleRoute::pairingCode() const { return awayPass_ ? awayPass_->url() : std::string(); }

void TailscaleRoute::stop() {
  expiration_.cancel();
  // A repeated stop, or one before any pass was made, publishes nothing.
  if (!awayPass_) return;
  awayPass_.reset();
  host_.publishAwayPass(std::nullopt);
}

}  // namespace tessline::pairing
