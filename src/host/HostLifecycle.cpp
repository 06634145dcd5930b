// The life of a sharing run: the route's checks, the listener, the pending connections, the one
// channel, admission, the session and its two ways of ending (`endSession`, `goOffline`).

#include <algorithm>
#include <set>
#include <utility>

#include "capture/DisplayCapture.h"
#include "control/RemoteControl.h"
#include "host/Host.h"
#include "texts/Texts.h"
#include "pairing/NetworkEnvironment.h"
#include "pairing/Routes.h"
#include "protocol/Channel.h"
#include "protocol/PairingKey.h"
#include "protocol/ViewerContract.h"
#include "services/PrivacyCurtain.h"
#include "services/SharingPower.h"

namespace tessline::host {

using platform::Connection;
using platform::Listener;

// Asked twice for a connection: when it arrives in `acceptConnection` and again once it is ready
// in `pendingStateChanged`, because the run or the route's answer may have changed in between.
bool Host::acceptingViewers() const { return online_ && route_ && route_->acceptsViewers(); }

// The `online_` test matters because `goOffline` stops the route but leaves `route_` set; without
// it, a finished run's code could still be shown. Empty means there is nothing to show.
std::string Host::pairingCode() const { return online_ && route_ ? route_->pairingCode() : std::string(); }

std::string Host::usbInvite() const {
  return online_ && route_ && route_->access() == Access::usb ? route_->pairingCode() : std::string();
}

// The endpoint is given only between `listenerReady` and the end of the run, and only if the
// listener reports a port.
std::optional<Host::Endpoint> Host::listeningEndpoint() const {
  // A bound socket whose listener never reported ready (a taken port, a network still down)
  // is nowhere a viewer can reach.
  if (!listener_ || !listening_) return std::nullopt;
  const std::optional<std::uint16_t> port = listener_->port();
  if (!port) return std::nullopt;
  return Endpoint{listenerAddress_, *port};
}

// Starts a run, or does nothing while one is on or the Host is busy. The steps that can refuse
// (source, window, route, binding, listener) come before `online_` is set, so a refused start
// publishes no key and turns nothing on. Handlers are attached before the listener starts.
void Host::startSharing() {
  if (online_ || busy_) return;
  const std::optional<Source> source = selectedSource();
  if (!source) return;
  if (const auto* window = source->windowValue(); window && !currentWindowFrame(*window))
    return goOfflineWindowGone(texts::windowGone);

  std::shared_ptr<pairing::Route> route = pairing::makeRoute(access_, routeSeat(), platform_);
  if (!route) return setDetail(texts::routeUnavailable);
  std::optional<pairing::Route::Binding> binding = route->prepare();
  if (!binding) return;

  // A key supplied by the route's binding wins; otherwise the run gets a fresh one. The transport
  // parameters are built from the same key that is published below, so the two must not drift
  // apart.
  std::string key = binding->key.value_or(protocol::makePairingKey());
  platform::TransportParameters parameters = protocol::makeTransportParameters(key, binding->keepAlive);
  parameters.requiredLocalAddress = binding->localAddress;
  Result<std::shared_ptr<Listener>> made = platform_.network->makeListener(parameters);
  // `online_` is still false here, so `goOffline` shows the error text but publishes no stop
  // reason.
  if (!made) return goOffline(made.error().description, StopReason::startFailed);

  generation_ = protocol::Uuid::random();
  publish(Field::key, key_, std::move(key));
  publish(Field::serviceName, serviceName_, protocol::makeServiceName());
  // The route of the previous run is still held here, and `goOffline` has usually stopped it
  // already, so a route can see `stop` twice.
  if (route_) route_->stop();
  route_ = std::move(route);
  listener_ = *made;
  listening_ = false;
  listenerAddress_ = binding->localAddress;
  publish(Field::online, online_, true);
  power_->start();
  // The run keeps its own copy of the selection; admission, capture and teardown read this one. It
  // must be set before `refreshControlStatus` below, which uses it to decide whether a display is
  // shared.
  sharingSource_ = source;

  if (const auto* window = source->windowValue()) {
    windowFrame_ = window->frame;
    watchWindow(*window);
  } else {
    // Control concerns a shared display, so a window run neither asks for the permission nor
    // watches it.
    displayAccess_->requestAccessibilityOnce();
    refreshControlStatus(true);
    startControlPermissionWatch();
  }
  if (binding->watched) startNetworkWatch(*binding->watched);

  setStatus(texts::starting, texts::openingConnection);
  // Only remembered here: the advertisement needs the port, so `listenerReady` makes it.
  advertises_ = binding->advertise;

  // The handlers hold weak references, so the listener keeps neither itself nor the Host alive.
  // Comparing with `listener_` drops late events of an earlier run's listener.
  const std::weak_ptr<Host> weakHost = weak_from_this();
  const std::weak_ptr<Listener> weakListener = listener_;
  listener_->setStateHandler([weakHost, weakListener](Listener::State state, std::optional<Error> error) {
    auto self = weakHost.lock();
    auto listener = weakListener.lock();
    if (!self || !listener || self->listener_ != listener) return;
    self->listenerStateChanged(state, std::move(error));
  });
  listener_->setNewConnectionHandler([weakHost, weakListener](std::shared_ptr<Connection> connection) {
    auto self = weakHost.lock();
    auto listener = weakListener.lock();
    // A connection that arrives for an ended run is cancelled, not just ignored, so the peer is
    // not left waiting.
    if (!self || !listener || self->listener_ != listener) return connection->cancel();
    self->acceptConnection(std::move(connection));
  });
  listener_->start();
}

// Call this after `listener_` is set. The watch is tied to the listener and not to `generation_`,
// because `endSession` changes the generation between viewers while the run, and its need for the
// network, may go on.
void Host::startNetworkWatch(const pairing::CapturedNetwork& captured) {
  networkWatch_.cancel();
  const std::weak_ptr<Host> weakHost = weak_from_this();
  const std::weak_ptr<Listener> weakListener = listener_;
  networkWatch_ = pairing::startNetworkWatch(
      *platform_.loop, *platform_.networkState, captured,
      [weakHost, weakListener] {
        auto self = weakHost.lock();
        auto listener = weakListener.lock();
        return self && listener && self->listener_ == listener;
      },
      [weakHost](std::string_view detail) {
        if (auto self = weakHost.lock()) self->goOffline(detail, StopReason::networkChanged);
      });
}

// Waiting changes only the detail text and leaves the run online, so the listener can still become
// ready later. A failure ends the run.
void Host::listenerStateChanged(Listener::State state, std::optional<Error> error) {
  const std::string description = error ? error->description : std::string();
  switch (state) {
    case Listener::State::waiting: return setDetail(std::string(texts::waitingForNetwork) + description);
    case Listener::State::failed: return goOffline(std::string(texts::couldNotStart) + description, StopReason::startFailed);
    case Listener::State::ready: return listenerReady();
    case Listener::State::setup:
    case Listener::State::cancelled: return;
  }
}

void Host::listenerReady() {
  // The strong copies keep the listener and the route alive through the route's call and preserve
  // the listener's identity for the comparison after it.
  const std::shared_ptr<Listener> listener = listener_;
  const std::optional<std::uint16_t> port = listener->port();
  listening_ = true;
  // The route's own step first; it may end the run.
  const std::shared_ptr<pairing::Route> route = route_;
  route->listenerReady(port);
  // `goOffline` empties `listener_`, so a difference here means this run is over and must be
  // neither advertised nor shown as ready.
  if (listener_ != listener) return;
  // A listener that reports ready again after a wait keeps its one advertisement.
  if (advertises_ && port && !advertisement_.active())
    advertisement_ = platform_.advertiser->advertise(std::string(protocol::serviceType), serviceName_,
                                                     listenerAddress_, *port);
  const std::optional<std::string_view> detail = route->readyDetail();
  // When the listener becomes ready again during a session, `paired_` keeps the live status text
  // from being overwritten.
  if (!detail || paired_) return;
  setStatus(texts::readyToPair, *detail);
}

// Holds a new connection in `pending_` until it is ready, fails or runs out of time. It is refused
// outright when there is already a channel or the pending list is full. The entry is made before
// the handler and the start, since `pendingStateChanged` ignores a connection it cannot find
// there.
void Host::acceptConnection(std::shared_ptr<Connection> connection) {
  if (!acceptingViewers() || channel_ || pending_.size() >= maxPendingConnections)
    return connection->cancel();
  pending_[connection->id()] = connection;

  const std::weak_ptr<Host> weakHost = weak_from_this();
  const std::weak_ptr<Connection> weakConnection = connection;
  connection->setStateHandler([weakHost, weakConnection](Connection::State state, std::optional<Error>) {
    auto self = weakHost.lock();
    auto connection = weakConnection.lock();
    if (self && connection) self->pendingStateChanged(connection, state);
  });
  connection->start();
  // Nothing here calls the timer off when the connection is adopted or dropped; `pendingExpired`
  // then finds no entry and leaves the connection alone.
  platform_.loop->after(platform::seconds(pendingLimit), [weakHost, weakConnection] {
    auto self = weakHost.lock();
    auto connection = weakConnection.lock();
    if (self && connection) self->pendingExpired(connection);
  });
}

void Host::pendingExpired(const std::shared_ptr<Connection>& connection) {
  const auto found = pending_.find(connection->id());
  // Both the id and the object must match, so a timer cannot remove a different connection stored
  // under the same id.
  if (found == pending_.end() || found->second != connection) return;
  pending_.erase(found);
  connection->cancel();
}

void Host::pendingStateChanged(const std::shared_ptr<Connection>& connection, Connection::State state) {
  const auto found = pending_.find(connection->id());
  if (found == pending_.end() || found->second != connection) return;
  switch (state) {
    case Connection::State::failed:
    case Connection::State::cancelled:
      // The entry goes before the cancel, so a state change caused by that cancel finds nothing
      // and is ignored.
      pending_.erase(found);
      connection->cancel();
      return;
    case Connection::State::ready:
      pending_.erase(found);
      if (acceptingViewers() && !channel_) return adoptConnection(connection);
      return connection->cancel();
    case Connection::State::setup:
    case Connection::State::preparing:
    case Connection::State::waiting: return;
  }
}

// The first connection to become ready takes the one channel, and the rest are cancelled. The
// caller must already have taken the winner out of `pending_`, or the loop below would cancel it
// too. Adoption is not yet a session: that begins with `admitViewer`.
void Host::adoptConnection(std::shared_ptr<Connection> connection) {
  if (!sharingSource_) return connection->cancel();
  for (auto& [id, other] : pending_) other->cancel();
  pending_.clear();

  // Until admission the channel takes only the message kinds the route names; `admitViewer`
  // switches it to the session kinds.
  channel_ = protocol::Channel::make(connection, route_->admissionKinds());

  // The callbacks carry the generation and source of this moment by value, so an event that
  // arrives late can be told from one of the current session.
  const protocol::Uuid session = generation_;
  const Source source = *sharingSource_;
  const std::weak_ptr<Host> weakHost = weak_from_this();
  channel_->setOnEnd([weakHost, session] {
    if (auto self = weakHost.lock()) self->viewerEnded(session);
  });
  channel_->setOnMessage([weakHost, session, source](protocol::MessageKind kind, Bytes payload) {
    if (auto self = weakHost.lock()) self->handleMessage(kind, payload, session, source);
  });
  // From here on a lost connection closes the channel instead of going through the pending list.
  connection->setStateHandler([weakChannel = std::weak_ptr<protocol::Channel>(channel_)](
                                  Connection::State state, std::optional<Error>) {
    if (state != Connection::State::failed && state != Connection::State::cancelled) return;
    if (auto channel = weakChannel.lock()) channel->close();
  });
  channel_->start();
  // The local copy keeps the route alive during the call, even if the call leads back into the
  // Host and `route_` is replaced.
  const std::shared_ptr<pairing::Route> route = route_;
  route->adopted();
}

// Turns the adopted connection into a session. A repeated call does nothing once `paired_` is set.
void Host::admitViewer() {
  if (!channel_ || !sharingSource_ || paired_) return;
  channel_->setAllowed(protocol::sessionKinds);
  // A copy, because `beginSession` may refuse through `goOffline`, which resets `sharingSource_`
  // while the source is still being used.
  const Source source = *sharingSource_;
  beginSession(source, generation_);
}

// The checks that can refuse come before `paired_` is published, so a refused viewer is never
// announced as connected. A refusal ends the whole run, not just this viewer's attempt.
void Host::beginSession(const Source& source, const protocol::Uuid& session) {
  if (const auto* window = source.windowValue()) {
    // The frame is read afresh, since the window may have moved or closed between the start of
    // sharing and the viewer's admission.
    const std::optional<Rect> frame = currentWindowFrame(*window);
    if (!frame) return goOfflineWindowGone(texts::windowGone);
    windowFrame_ = frame;
  } else if (useCurtain_) {
    // The viewer must see the desktop, never the curtain: the capture has to be able to leave
    // the host's own windows (its entries in `apps`) out of the picture.
    if (apps_.empty() || !platform_.capture->canLeaveOutOwnWindows())
      return goOffline(texts::cannotExcludeCurtain, StopReason::sessionRefused);
    // A private session that is to end locked begins only if the lock can then be done.
    if (lockAfterCurtain_ && !platform_.screenLock->canLock())
      return goOffline(platform_.directions.lockNeedsAccessibility, StopReason::sessionRefused);
    curtain_->show();
    // `endSession` goes by this flag and not by `useCurtain_`, so a curtain that was shown is
    // hidden even if the setting changes during the session.
    curtained_ = true;
  }
  // A display session first retries a restore left pending and, when resizing is allowed, opens
  // the desktop-size session of the shared display; every session clears the last outcome and
  // the rate limit.
  const bool restorePending = displayRestorePending();
  const auto* display = source.displayValue();
  desktopModes_.beginSession(display ? std::optional<DisplayID>(display->displayID) : std::nullopt,
                             allowsDisplayResize_);
  noteRestorePending(restorePending);

  publish(Field::paired, paired_, true);
  if (const std::shared_ptr<pairing::Route> route = route_) route->sessionBegan();
  setStatus(texts::liveSession, texts::iPhoneConnected);

  // `paired_` must be set by now, because the control status is worked out from it. The argument
  // is false because the session info is sent on the next line anyway; true could send it twice.
  refreshControlStatus(false);
  sendSessionInfo();

  const std::weak_ptr<Host> weakHost = weak_from_this();
  // Left empty for a window or when sound is off, so the capture gets no sound handler.
  capture::DisplayCapture::AudioHandler onAudio;
  if (shareSound_ && source.isDisplay())
    onAudio = [weakHost, session](Bytes chunk) {
      if (auto self = weakHost.lock()) self->soundCaptured(session, std::move(chunk));
    };
  auto capture = capture::DisplayCapture::make(
      capture::DisplayCapture::Platform{*platform_.loop, *platform_.capture, *platform_.displays,
                                        platform_.makeJpegEncoder},
      [weakHost, session](ByteChain picture) {
        if (auto self = weakHost.lock()) self->frameCaptured(session, std::move(picture));
      },
      std::move(onAudio),
      [weakHost, session, source](Error error) {
        if (auto self = weakHost.lock()) self->captureFailed(session, source, error);
      });
  if (source.isDisplay())
    capture->setOnPointerConfiguration([weakHost, session](bool viewerDraws) {
      if (auto self = weakHost.lock()) self->pointerConfigurationChanged(session, viewerDraws);
    });
  capture_ = capture;
  // The capture starts in a later turn of the loop, and the task holds it strongly until then. If
  // the session ends meanwhile, `captureStarted` notices and stops the capture.
  platform_.loop->post([weakHost, source, capture, session] {
    if (auto self = weakHost.lock()) self->startCapture(source, capture, session);
  });
}

void Host::startCapture(const Source& source, std::shared_ptr<capture::DisplayCapture> capture,
                        const protocol::Uuid& session) {
  const std::weak_ptr<Host> weakHost = weak_from_this();
  // The callback owns the capture, so it can be stopped even if the Host is destroyed before the
  // start completes.
  auto done = [weakHost, source, capture, session](std::optional<Error> error) {
    if (auto self = weakHost.lock())
      self->captureStarted(source, capture, session, std::move(error));
    else
      capture->stop();
  };
  if (const auto* window = source.windowValue()) return capture->startWindow(window->windowID, sharp_, done);
  // The set drops repeats and the test drops empty identifiers: entries "a", "" and "a" leave just
  // "a".
  std::set<std::string> excluded;
  for (const auto& application : apps_)
    if (!application.bundleIdentifier.empty()) excluded.insert(application.bundleIdentifier);
  capture->startDisplay(source.displayValue()->displayID,
                        std::vector<std::string>(excluded.begin(), excluded.end()), sharp_, done);
}

// Staleness is checked before the error, so a late failure of an old capture cannot end a newer
// session.
void Host::captureStarted(const Source& source, const std::shared_ptr<capture::DisplayCapture>& capture,
                          const protocol::Uuid& session, std::optional<Error> error) {
  if (!isCurrent(session)) {
    // The session ended or another began while this capture was starting.
    capture->stop();
    return;
  }
  if (error) {
    if (source.isWindow())
      return goOfflineWindowGone(std::string(texts::unableToCaptureWindow) + error->description,
                                 StopReason::captureFailed);
    return goOffline(std::string(texts::unableToCaptureDisplay) + error->description, StopReason::captureFailed);
  }
  // `windowFrame_` is used instead of the frame inside `source`, which dates from the start of the
  // run; a move during the capture's start is thus picked up.
  if (const auto* display = source.displayValue())
    capture->updateSourceFromDisplay(display->displayID);
  else if (windowFrame_)
    capture->updateWindowFrame(*windowFrame_);
}

void Host::captureFailed(const protocol::Uuid& session, const Source& source, const Error& error) {
  if (!isCurrent(session)) return;
  if (source.isWindow())
    return goOfflineWindowGone(std::string(texts::windowSharingEnded) + error.description, StopReason::captureFailed);
  goOffline(std::string(texts::captureEnded) + error.description, StopReason::captureFailed);
}

// Tears nothing down itself. An end reported for an earlier generation is dropped, so it cannot
// disturb the next viewer.
void Host::viewerEnded(const protocol::Uuid& session) {
  if (!isCurrent(session)) return;
  // Whether the run goes on for the next viewer is the route's to say.
  const std::shared_ptr<pairing::Route> route = route_;
  route->viewerLeft();
}

// Ends the viewer's session but leaves the listener, key and route in place, so the run can serve
// another viewer. `goOffline` also calls it when no session exists, so each step must tolerate
// having nothing to undo.
void Host::endSession() {
  cursorWatch_->reset();  // `stopCursorWatch`; `wantsCursor` := false
  focusMonitor_->stop();  // `textInputFocused` := false, and a late answer is thrown away
  // Set directly, not through `refreshControlStatus`, so the drag, laser and desktop size are put
  // back by hand below.
  controlStatus_ = Status::inactive;
  remoteControl_->endDrag();
  // Only a window share skips this. With no source at all, a restore still owed gets another try.
  if (!sharingSource_ || !sharingSource_->isWindow()) restoreDesktopMode();
  remoteControl_->hideLaser();
  if (curtained_) {
    curtain_->hide();
    curtained_ = false;
    if (lockAfterCurtain_ && platform_.screenLock->canLock()) platform_.screenLock->lock();
  }
  if (const std::shared_ptr<pairing::Route> route = route_) route->sessionEnded();
  // Changed before the channel and capture are let go, so callbacks they still deliver carry an
  // old generation and fail `isCurrent`.
  generation_ = protocol::Uuid::random();
  if (auto channel = std::exchange(channel_, nullptr)) {
    channel->setOnEnd(nullptr);  // this close is ours: no `viewerEnded`
    channel->close();
  }
  // The posted task holds the last reference the Host had, keeping the capture alive until it has
  // been stopped.
  if (auto capture = std::exchange(capture_, nullptr))
    platform_.loop->post([capture] { capture->stop(); });
  latest_.reset();
  wantsFrame_ = false;
  soundPull_.reset();
  // Published last, when the channel, capture and curtain of the session are already gone.
  publish(Field::paired, paired_, false);
}

// Ends the run, or just shows `detail` when none is on. Watches, route and listener go first, so
// nothing new comes in while the session is taken down. `endSession` must run before
// `sharingSource_` is reset, because it decides by the source whether to restore the desktop size.
void Host::goOffline(std::string_view detail, StopReason reason) {
  const std::string text(detail);  // `detail` may point into state cleared below
  controlPermissionWatch_.cancel();
  windowWatch_.cancel();
  networkWatch_.cancel();
  power_->stop();
  // The route lets go of its offer, code, relay and pass.
  if (const std::shared_ptr<pairing::Route> route = route_) route->stop();
  advertisement_.cancel();
  advertises_ = false;
  // `listener_` is emptied before the cancel, so the handlers no longer recognise this listener
  // and ignore what the cancel reports.
  if (auto listener = std::exchange(listener_, nullptr)) listener->cancel();
  listening_ = false;
  listenerAddress_.clear();
  // The map is swapped out first, so a handler that runs during a cancel finds no entry and cannot
  // alter the map being walked.
  for (auto& [id, connection] : std::exchange(pending_, {})) connection->cancel();
  endSession();
  windowFrame_.reset();
  sharingSource_.reset();
  // The old value separates a real end from a refused start: only a run that was online gets a
  // stop reason and, for a lock or sleep, a notification.
  const bool wasOnline = std::exchange(online_, false);
  if (wasOnline) notify(Field::online);
  // A refusal before a run began (or a stop while none runs) is no end of a run.
  if (wasOnline) publish(Field::stopReason, stopReason_, reason);
  setStatus(texts::offline, text);
  // A guard stops sharing while the user may be away from the window: tell them where they look.
  if (wasOnline && (reason == StopReason::screenLocked || reason == StopReason::systemSleep))
    platform_.notifications->notify(std::string(texts::approvalNotificationSummary), text);
  publish(Field::key, key_, std::string());
  publish(Field::serviceName, serviceName_, std::string());
}

// Stops the run, then takes the selected window out of the list and clears the selection, so the
// next start cannot pick it again by default. Capture errors of a window share end here too, not
// just closed windows.
void Host::goOfflineWindowGone(std::string_view detail, StopReason reason) {
  const std::string text(detail);
  goOffline(text, reason);
  const std::optional<WindowID> gone = selectedWindowID_;
  if (gone) {
    std::vector<platform::ShareableWindow> windows = windows_;
    std::erase_if(windows, [&](const platform::ShareableWindow& window) { return window.windowID == *gone; });
    publish(Field::windows, windows_, std::move(windows));
  }
  setSelectedWindowID(std::nullopt);
}

}  // namespace tessline::host
