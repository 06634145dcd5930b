// What the viewer sends, dispatched by kind; the pull discipline of pictures and sound; the
// status record the viewer reads what it may do from.

#include <algorithm>
#include <array>
#include <utility>

#include "capture/DisplayCapture.h"
#include "capture/PointerPackets.h"
#include "control/DeskServices.h"
#include "control/RemoteControl.h"
#include "host/Host.h"
#include "host/SessionInfoBuilder.h"
#include "protocol/Channel.h"
#include "protocol/DeskRequest.h"
#include "protocol/InputEvent.h"
#include "protocol/ScalarPayloads.h"

namespace tessline::host {

using protocol::MessageKind;

namespace {

// The picture edges a viewer may ask for.
constexpr std::array<std::int64_t, 6> kCaptureEdges = {960, 1280, 1920, 2560, 3200, 3840};

}  // namespace

// Malformed payloads are dropped by the handlers without an answer. What a viewer may do is
// decided here, per kind, from the pairing, the control status and the kind of source.
void Host::handleMessage(MessageKind kind, const Bytes& payload, const protocol::Uuid& session,
                         const Source& source) {
  // A message still on its way from an ended session must not act on the state of the one that
  // followed it.
  if (!isCurrent(session) || !acceptingViewers()) return;
  switch (kind) {
    case MessageKind::next:
      // The request is kept as a flag, so it is answered now if a picture is waiting and otherwise
      // by the next frameCaptured. Several requests before a picture count as one.
      wantsFrame_ = true;
      return sendFrameIfWanted();
    case MessageKind::input:
      // Input needs a paired viewer, control enabled and a display as source. handleInput relies
      // on the last of these.
      if (paired_ && controlStatus_ == Status::enabled && source.isDisplay()) handleInput(payload, source);
      return;
    case MessageKind::captureSize:
      if (paired_) handleCaptureSize(payload);
      return;
    case MessageKind::desk:
      if (paired_ && source.isDisplay()) handleDesk(payload);
      return;
    case MessageKind::pointer:
      if (paired_ && source.isDisplay()) handlePointer(payload);
      return;
    // The admission messages are the route's; the channel lets them through only on the route
    // that admits by them.
    case MessageKind::device:
    case MessageKind::proof:
      // The local shared_ptr keeps the route alive through the call, even if route_ is reset
      // meanwhile.
      if (const std::shared_ptr<pairing::Route> route = route_) route->admissionMessage(kind, payload);
      return;
    // Host-to-viewer kinds never pass the channel's `allowed` check.
    case MessageKind::frame:
    case MessageKind::status:
    case MessageKind::deskReply:
    case MessageKind::sound: return;
  }
}

void Host::handleInput(const Bytes& payload, const Source& source) {
  const std::optional<protocol::InputEvent> event = protocol::InputEvent::read(payload);
  if (!event) return;
  // displayValue() is null for a window, so this dereference holds only because handleMessage has
  // checked isDisplay().
  remoteControl_->handle(*event, source.displayValue()->displayID);
}

void Host::handleCaptureSize(const Bytes& payload) {
  const std::optional<std::int64_t> edge = protocol::readCaptureSize(payload);
  // The edge must pass both the current maximum and the fixed list. With a maximum of 2560, 3200
  // is refused here although it is listed, while 2000 passes here and is refused by the list
  // below.
  if (!edge || *edge > maxCaptureEdge() || !capture_) return;
  if (std::find(kCaptureEdges.begin(), kCaptureEdges.end(), *edge) == kCaptureEdges.end()) return;
  capture_->setRequestedEdge(static_cast<int>(*edge));
  capture_->scheduleResize();
}

void Host::handleDesk(const Bytes& payload) {
  const std::optional<protocol::DeskRequest> request = protocol::DeskRequest::read(payload);
  if (!request) return;
  using Action = protocol::DeskRequest::Action;
  switch (request->action) {
    // Sound requests only change the pull state and get no reply. The chunk itself leaves later,
    // through soundCaptured.
    case Action::audioNext: return soundPull_.audioNext(shareSound_);
    case Action::audioOff: return soundPull_.audioOff();
    case Action::setDesktopMode:
      if (request->displayModeID) setDesktopMode(*request->displayModeID);
      return;
    case Action::apps:
    case Action::activate:
    case Action::readClipboard:
    case Action::writeClipboard:
    case Action::key:
    case Action::wake: return performDesk(*request);
  }
}

void Host::performDesk(const protocol::DeskRequest& request) {
  // The permission is asked afresh: the watch may not have seen a withdrawal yet.
  if (controlStatus_ != Status::enabled || !displayAccess_->isTrusted()) return;
  const std::shared_ptr<protocol::Channel> channel = channel_;
  if (!channel) return;
  // A request is handled to completion before the next message is looked at, also when its
  // answer waits for the system (an app switch to be confirmed).
  channel->holdReading();
  // The answer may come after the host or the channel is gone. Weak pointers let the callback
  // notice that without keeping either alive.
  const std::weak_ptr<Host> weakHost = weak_from_this();
  const std::weak_ptr<protocol::Channel> weakChannel = channel;
  const protocol::Uuid session = generation_;
  deskServices_->performDeskRequest(
      request, *platform_.pasteboard,
      [weakHost, weakChannel, session](std::optional<protocol::DeskReply> reply) {
        const std::shared_ptr<protocol::Channel> channel = weakChannel.lock();
        const std::shared_ptr<Host> self = weakHost.lock();
        // An answer that outlived its session, or whose channel has been replaced, is dropped, so
        // it never reaches a later viewer.
        if (!channel || !self || !self->isCurrent(session) || self->channel_ != channel) return;
        if (reply)
          if (const std::optional<Bytes> payload = reply->write()) channel->send(MessageKind::deskReply, *payload);
        // Reading resumes even when there was no reply or it could not be written. Otherwise the
        // hold taken above would leave the viewer's later messages unread.
        channel->resumeReading();
      });
}

void Host::handlePointer(const Bytes& payload) {
  const std::optional<bool> viewerDraws = capture::viewerDrawsPointer(payload);
  if (!viewerDraws) return;
  // A payload that hands the pointer to the viewer is also a request for one packet, so this is
  // set on each message, not just when the choice changes.
  cursorWatch_->setWantsCursor(*viewerDraws);
  // The capture is reconfigured only when the choice differs from its current one. Repeated
  // requests for packets therefore cause no resize.
  if (capture_ && !capture_->windowOnly() && capture_->viewerDrawsPointer() != *viewerDraws) {
    capture_->setViewerDrawsPointer(*viewerDraws);
    capture_->scheduleResize();
  }
  // Stopping takes effect at once, whereas starting is left to pointerConfigurationChanged, so
  // that the watch begins once the capture has changed over.
  if (!*viewerDraws) stopCursorWatch();
}

// Called both when a request arrives and when a picture does, so either may come first. Nothing
// leaves until both are there.
void Host::sendFrameIfWanted() {
  if (!acceptingViewers() || !wantsFrame_ || !latest_) return;
  wantsFrame_ = false;
  // The exchange empties latest_, so a picture goes out at most once and the next request waits
  // for a newer one.
  ByteChain picture = std::move(*std::exchange(latest_, std::nullopt));
  if (channel_) channel_->sendPieces(MessageKind::frame, std::move(picture));
}

void Host::frameCaptured(const protocol::Uuid& session, ByteChain picture) {
  if (!isCurrent(session)) return;
  // If pictures A and B arrive with no request open, the next request gets B.
  latest_ = std::move(picture);  // an unsent older picture is dropped
  sendFrameIfWanted();
}

void Host::soundCaptured(const protocol::Uuid& session, Bytes chunk) {
  if (!isCurrent(session)) return;
  // Pairing and sound sharing are passed with each chunk, so switching sound off after an
  // audioNext still holds back the chunk it asked for.
  const std::optional<Bytes> due = soundPull_.offer(std::move(chunk), paired_, shareSound_);
  if (due && channel_) channel_->send(MessageKind::sound, *due);
}

void Host::pointerConfigurationChanged(const protocol::Uuid& session, bool viewerDraws) {
  // The source must be a display before displayValue() is dereferenced below. A window share never
  // starts the watch.
  if (!isCurrent(session) || !sharingSource_ || !sharingSource_->isDisplay()) return;
  if (viewerDraws) return startCursorWatch(sharingSource_->displayValue()->displayID);
  stopCursorWatch();
}

void Host::startCursorWatch(DisplayID display) { cursorWatch_->start(display); }

void Host::stopCursorWatch() { cursorWatch_->stop(); }

void Host::sendPointer(const Bytes& payload) {
  if (channel_) channel_->send(MessageKind::pointer, payload);
}

void Host::sendSessionInfo() {
  if (!paired_ || !sharingSource_ || !channel_) return;
  SessionInfoInputs inputs;
  inputs.windowSource = sharingSource_->isWindow();
  inputs.windowFrame = windowFrame_;
  // For a window the pointer is null, and the display name and bounds keep their defaults, which
  // the builder does not read in that case.
  if (const auto* display = sharingSource_->displayValue()) {
    inputs.displayName = displayName(display->displayID);
    inputs.displayBounds = platform_.displays->bounds(display->displayID);
  }
  inputs.controlStatus = controlStatus_;
  inputs.maxCaptureEdge = maxCaptureEdge();
  inputs.shareSound = shareSound_;
  inputs.desktopModes = desktopModes_.sessionInfoValues(sharingSource_->isWindow(), desktopModeConditions());
  inputs.textInputFocused = focusMonitor_->textInputFocused();
  const std::optional<protocol::SessionInfo> info = buildSessionInfo(inputs);
  if (!info) return;
  if (const std::optional<Bytes> payload = info->write()) channel_->send(MessageKind::status, *payload);
}

}  // namespace tessline::host
