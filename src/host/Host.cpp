/*
 * Builds and tears down the application's controller, writes its settings and lends its private
 * state to the sharing route. Construction has two stages: the constructor fills whatever needs no
 * reference back to the Host, then `make` adds the watchers and observers that hold it weakly,
 * which works only once a shared_ptr owns it. Nearly every later change goes through `publish`,
 * which stores a value and notifies observers only if it differs. The update settings are the
 * exception: they live in the update check, whose change callback is passed on as a Host
 * notification.
 */
#include "host/Host.h"

#include <utility>

#include "capture/DisplayCapture.h"
#include "control/DeskServices.h"
#include "control/RemoteControl.h"
#include "pairing/CredentialStore.h"
#include "protocol/Channel.h"
#include "services/PrivacyCurtain.h"
#include "services/SharingPower.h"
#include "texts/Texts.h"

namespace tessline::host {

// Adapter through which a route reads and changes the Host without seeing its class. Being nested,
// it can reach private members, and its writes go through the Host's own methods or `publish`, so
// observers hear a route's changes like any others. It keeps a plain reference, which stays valid
// because the Host owns the seat.
class Host::RouteSeat final : public pairing::RouteHost {
 public:
  explicit RouteSeat(Host& host) : host_(host) {}

  const std::string& key() const override { return host_.key_; }
  const std::string& serviceName() const override { return host_.serviceName_; }
  bool online() const override { return host_.online_; }
  bool paired() const override { return host_.paired_; }
  std::shared_ptr<platform::Listener> currentListener() const override { return host_.listener_; }
  std::shared_ptr<protocol::Channel> currentChannel() const override { return host_.channel_; }
  bool hasSharingSource() const override { return host_.sharingSource_.has_value(); }
  void setStatus(std::string_view phase, std::string_view detail) override { host_.setStatus(phase, detail); }
  void setDetail(std::string_view detail) override { host_.setDetail(detail); }
  // Translates the route's stop reasons into the Host's own enum, one case for each reason a route
  // can give. A new `Stop` value needs its own case here, or the call would fall out of the switch
  // and stop nothing.
  void goOffline(std::string_view detail, Stop reason) override {
    switch (reason) {
      case Stop::viewerLeft: return host_.goOffline(detail, StopReason::viewerLeft);
      case Stop::passExpired: return host_.goOffline(detail, StopReason::passExpired);
      case Stop::startFailed: return host_.goOffline(detail, StopReason::startFailed);
      case Stop::user: return host_.goOffline(detail, StopReason::user);
    }
  }
  void endSession() override { host_.endSession(); }
  void admitViewer() override { host_.admitViewer(); }
  void publishAwayPass(std::optional<pairing::AwayInvite> pass) override {
    host_.publish(Field::awayPass, host_.awayPass_, std::move(pass));
  }
  void publishApprovalName(std::optional<std::string> name) override {
    host_.publish(Field::approvalName, host_.approvalName_, std::move(name));
  }
  void publishRelayReady(bool ready) override { host_.publish(Field::relayReady, host_.relayReady_, ready); }
  const TrustedDevices& trustedDevices() const override { return host_.trustedDevices_; }
  void trustDevice(const std::string& identifier, const std::string& name) override {
    host_.trustDevice(identifier, name);
  }
  const std::optional<pairing::RemoteCredential>& remoteCredential() const override {
    return host_.remoteCredential_;
  }
  void publishRemoteCredential(std::optional<pairing::RemoteCredential> credential) override {
    host_.publish(Field::remoteCredential, host_.remoteCredential_, std::move(credential));
  }
  // The address set for this process wins over the stored setting, even when it is an empty
  // string, because only its presence is tested. The setting is read afresh on each call, and a
  // missing one gives an empty string.
  std::string relayURL() const override {
    if (host_.relayURL_) return *host_.relayURL_;
    return host_.platform_.defaults->text(std::string(relayURLKey)).value_or(std::string());
  }

 private:
  Host& host_;
};

pairing::RouteHost& Host::routeSeat() { return *routeSeat_; }

std::shared_ptr<Host> Host::make(platform::Platform platform,
                                 std::shared_ptr<DisplayControlAccess> displayAccess) {
  // Must come before the Host is made: the default access object is built from the platform's
  // members, and `platform` is moved away on the next statement.
  if (!displayAccess)
    displayAccess = std::make_shared<DisplayControlAccess>(*platform.defaults, *platform.accessibility);
  auto host = std::make_shared<Host>(Token{}, std::move(platform), std::move(displayAccess));
  host->makeWatchers();
  // The Host owns the update check, so a strong pointer in this callback would form a cycle and
  // neither would ever be freed. `notify` is called directly because the new value is already in
  // the update check and there is no Host member to compare.
  host->updates_->onChange([weak = std::weak_ptr<Host>(host)](services::UpdateCheck::Field field) {
    const auto self = weak.lock();
    if (!self) return;
    using Update = services::UpdateCheck::Field;
    switch (field) {
      case Update::checkDaily: return self->notify(Field::checkDaily);
      case Update::updateNote: return self->notify(Field::updateNote);
      case Update::newerBuild: return self->notify(Field::newerBuild);
      case Update::checkingUpdate: return self->notify(Field::checkingUpdate);
    }
  });
  host->registerObservers();
  return host;
}

// `platform_` is the first member declared, so it is filled before `desktopModes_` reads from it.
// The parameter is moved from at that point, so the body has to use `platform_`.
Host::Host(Token, platform::Platform platform, std::shared_ptr<DisplayControlAccess> displayAccess)
    : platform_(std::move(platform)),
      desktopModes_(platform_.loop, platform_.desktopDisplays, platform_.directions),
      routeSeat_(std::make_unique<RouteSeat>(*this)) {
  // 1. Source state: the member initialisers (display kind, empty lists, no choice).
  // 2. Status.
  phase_ = texts::offline;
  detail_ = texts::loadDisplays;
  // 3. Update settings.
  updates_ = services::UpdateCheck::make(
      {platform_.loop, platform_.defaults, platform_.downloader, platform_.archiveReader},
      platform_.build.updateAddress, platform_.build.buildNumber);
  // 4. Picture and desktop size: the member initialisers; no desktop-size session, nothing owed.
  // 5. Session helpers.
  curtain_ = services::PrivacyCurtain::make(
      {*platform_.loop, *platform_.panels, *platform_.displays, *platform_.systemEvents}, std::string(texts::curtainNotice));
  remoteControl_ = control::RemoteControl::create(platform_);
  deskServices_ = std::make_shared<control::DeskServices>(*platform_.workspace, *platform_.input,
                                                          *platform_.displayWake, *platform_.accessibility);
  power_ = services::SharingPower::make(*platform_.loop, *platform_.power);
  // 6. Sharing state and the approved account devices.
  trustedDevices_ =
      platform_.defaults->textMap(std::string(trustedDevicesKey)).value_or(TrustedDevices{});
  // 7. The stored remote credential; a store that cannot be read now leaves none, and the next
  // start of remote sharing asks again.
  if (auto stored = pairing::loadCredential(*platform_.secureStore)) remoteCredential_ = std::move(*stored);
  // 8. The first session generation.
  generation_ = protocol::Uuid::random();
  // 9. Control access.
  displayAccess_ = std::move(displayAccess);
  accessibilityGranted_ = displayAccess_->isTrusted();
  displayControlMode_ = displayAccess_->mode();
  // 10. The pointer and focus watchers and the system observers follow in `make`, once the Host
  // can be held weakly.
}

void Host::makeWatchers() {
  // Empty unless a shared_ptr already owns the Host; called from the constructor, both callbacks
  // below would fail to lock and do nothing for good.
  const std::weak_ptr<Host> weakHost = weak_from_this();
  cursorWatch_ = capture::CursorWatch::make(*platform_.loop, *platform_.pointerLocation, *platform_.displays,
                                            [weakHost](Bytes payload) {
                                              if (auto self = weakHost.lock()) self->sendPointer(payload);
                                            });
  focusMonitor_ = capture::FocusMonitor::make(
      {*platform_.loop, *platform_.workspace, *platform_.accessibilityElements, *platform_.accessibility,
       *platform_.displays},
      [weakHost] {
        if (auto self = weakHost.lock()) self->sendSessionInfo();
      });
}

Host::~Host() {
  // Timers hold the Host weakly and would find it gone; cancelling keeps the loop tidy.
  windowWatch_.cancel();
  controlPermissionWatch_.cancel();
  networkWatch_.cancel();
  // These four are used without a null check because the constructor and `makeWatchers` set them
  // for every Host that `make` returns. The ones tested below exist only once a sharing run or
  // session has created them.
  power_->stop();
  curtain_->hide();
  cursorWatch_->stop();
  focusMonitor_->stop();
  if (route_) route_->stop();
  if (channel_) {
    // The end handler is removed first, so closing the channel cannot call back into a Host that
    // is being destroyed.
    channel_->setOnEnd(nullptr);
    channel_->close();
  }
  for (auto& [id, connection] : pending_) connection->cancel();
  if (listener_) listener_->cancel();
  if (capture_) capture_->stop();
}

platform::ObserverToken Host::observe(Observer observer) { return observers_.add(std::move(observer)); }

void Host::notify(Field field) { observers_.notify(field); }

// Up to two notifications, phase first: an observer told of the phase still reads the old detail.
// If only the detail differs, only that one is sent.
void Host::setStatus(std::string_view phase, std::string_view detail) {
  publish(Field::phase, phase_, std::string(phase));
  publish(Field::detail, detail_, std::string(detail));
}

void Host::setDetail(std::string_view detail) { publish(Field::detail, detail_, std::string(detail)); }

// --- Settings ---

void Host::setSelected(std::optional<DisplayID> display) {
  // Without this return, choosing the same display again would withdraw the resize permission,
  // which is meant to lapse only when the display changes.
  if (selected_ == display) return;
  publish(Field::selected, selected_, display);
  setAllowsDisplayResize(false);
}

void Host::setSelectedWindowID(std::optional<WindowID> window) {
  publish(Field::selectedWindowID, selectedWindowID_, window);
}

// The Host's observers hear of this through the callback installed in `make`, not from here.
void Host::setCheckDaily(bool value) { updates_->setCheckDaily(value); }

// Unlike `trustDevice`, these setters write nothing to the defaults store themselves.
void Host::setSharp(bool value) { publish(Field::sharp, sharp_, value); }
void Host::setShareSound(bool value) { publish(Field::shareSound, shareSound_, value); }
void Host::setUseCurtain(bool value) { publish(Field::useCurtain, useCurtain_, value); }
void Host::setLockAfterCurtain(bool value) { publish(Field::lockAfterCurtain, lockAfterCurtain_, value); }
void Host::setAllowsDisplayResize(bool value) {
  publish(Field::allowsDisplayResize, allowsDisplayResize_, value);
}
void Host::setAccess(Access value) { publish(Field::access, access_, value); }

// Edits a copy, because `publish` compares it with the member: changed in place, the two would be
// equal and no observer would be told. A known identifier gets the new name; the same pair again
// is stored but not announced.
void Host::trustDevice(const std::string& identifier, const std::string& name) {
  TrustedDevices devices = trustedDevices_;
  devices[identifier] = name;
  platform_.defaults->set(std::string(trustedDevicesKey), devices);
  publish(Field::trustedDevices, trustedDevices_, std::move(devices));
}

void Host::forgetDevice(const std::string& identifier) {
  TrustedDevices devices = trustedDevices_;
  devices.erase(identifier);
  platform_.defaults->set(std::string(trustedDevicesKey), devices);
  publish(Field::trustedDevices, trustedDevices_, std::move(devices));
  // The list is already updated here, so a route that reads it through its seat no longer finds
  // the device. The local shared_ptr keeps the route alive through the call even if `route_` is
  // replaced meanwhile. `online_` is tested because a stopped route stays in `route_` until the
  // next start.
  if (const std::shared_ptr<pairing::Route> route = route_; route && online_) route->deviceForgotten();
}

// An answer that arrives with no route, or after sharing has stopped, is dropped.
void Host::answerApproval(bool approve) {
  if (const std::shared_ptr<pairing::Route> route = route_; route && online_) route->answerApproval(approve);
}

// With sharp off the limit is 1280 on every route; with it on, 3840 for nearby and 2560 for the
// others. The launch values, sharp and nearby, therefore give 3840. It follows the current
// settings, so a change of either shows at the next call.
int Host::maxCaptureEdge() const {
  if (!sharp_) return 1280;
  return access_ == Access::nearby ? 3840 : 2560;
}

}  // namespace tessline::host
