// The system events that guard a session: locking, the screen saver and sleep stop sharing; a
// change of the displays updates the capture and the viewer; quitting releases a held drag.

#include "capture/DisplayCapture.h"
#include "control/RemoteControl.h"
#include "host/Host.h"
#include "host/HostTexts.h"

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
      auto self = weak.lock();
      if (!self) return;
      // Restoring a desktop size that could not be restored before comes first here once
      // display modes are part of the host.
      if (self->paired_) self->screenParametersChanged();
    });
  });
  const auto stopOn = [weak, loop](std::string_view detail) {
    return [weak, loop, detail] {
      loop->post([weak, detail] {
        if (auto self = weak.lock()) self->goOffline(detail);
      });
    };
  };
  lockObservers_.push_back(events.observe(Event::screenLocked, stopOn(texts::stoppedOnLock)));
  lockObservers_.push_back(events.observe(Event::screenSaverStarted, stopOn(texts::stoppedOnLock)));
  sleepObserver_ = events.observe(Event::systemWillSleep, stopOn(texts::stoppedOnSleep));
}

void Host::screenParametersChanged() {
  if (sharingSource_ && sharingSource_->isWindow()) {
    // A window's picture follows its frame, not the desktop; the viewer's status is unchanged.
    if (windowFrame_ && capture_) capture_->updateWindowFrame(*windowFrame_);
    return;
  }
  // A display-mode session takes in a change made outside it here once display modes are part
  // of the host.
  if (sharingSource_ && capture_)
    capture_->updateSourceFromDisplay(sharingSource_->displayValue()->displayID);
  sendSessionInfo();
}

}  // namespace tessline::host
