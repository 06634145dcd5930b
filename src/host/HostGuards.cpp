// The system events that guard a session: locking, the screen saver and sleep stop sharing; a
// change of the displays updates the capture and the viewer; quitting releases a held drag.

#include "capture/DisplayCapture.h"
#include "control/RemoteControl.h"
#include "host/Host.h"
#include "texts/Texts.h"

namespace tessline::host {

using Event = platform::SystemEvents::Event;

void Host::registerObservers() {
  platform::SystemEvents& events = *platform_.systemEvents;
  const std::weak_ptr<Host> weak = weak_from_this();
  const std::shared_ptr<platform::MainLoop> loop = platform_.loop;

  quitObserver_ = events.observe(Event::applicationWillTerminate, [weak] {
    if (auto self = weak.lock()) self->remoteControl_->endDrag();
  });
  displayObserver_ = events.observe(Event::screenParametersChanged, [weak, loop] {
    loop->post([weak] {
      if (auto self = weak.lock()) self->screenParametersChanged();
    });
  });
  const auto stopOn = [weak, loop](std::string_view detail, StopReason reason) {
    return [weak, loop, detail, reason] {
      loop->post([weak, detail, reason] {
        if (auto self = weak.lock()) self->goOffline(detail, reason);
      });
    };
  };
  lockObservers_.push_back(events.observe(Event::screenLocked, stopOn(texts::stoppedOnLock, StopReason::screenLocked)));
  lockObservers_.push_back(
      events.observe(Event::screenSaverStarted, stopOn(texts::stoppedOnLock, StopReason::screenLocked)));
  sleepObserver_ = events.observe(Event::systemWillSleep, stopOn(texts::stoppedOnSleep, StopReason::systemSleep));
}

void Host::screenParametersChanged() {
  const bool windowShare = sharingSource_ && sharingSource_->isWindow();
  // A restore left pending is retried whenever the displays change; in a display session, a
  // mode the user picked meanwhile becomes the one to return to, before the geometry is read.
  const bool restorePending = displayRestorePending();
  desktopModes_.displayReconfigured(paired_ && !windowShare);
  noteRestorePending(restorePending);
  if (!paired_) return;
  if (windowShare) {
    // A window's picture follows its frame, not the desktop; the viewer's status is unchanged.
    if (windowFrame_ && capture_) capture_->updateWindowFrame(*windowFrame_);
    return;
  }
  refreshDisplayGeometry();
  sendSessionInfo();
}

}  // namespace tessline::host
