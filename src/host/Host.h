#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/CursorWatch.h"
#include "capture/FocusMonitor.h"
#include "capture/SoundPull.h"
#include "control/DesktopModeController.h"
#include "control/DisplayControlAccess.h"
#include "host/Access.h"
#include "host/Source.h"
#include "host/WindowLabel.h"
#include "pairing/AwayInvite.h"
#include "pairing/NetworkWatch.h"
#include "pairing/RemoteCredential.h"
#include "pairing/Route.h"
#include "platform/Bytes.h"
#include "platform/Geometry.h"
#include "platform/MainLoop.h"
#include "platform/Network.h"
#include "platform/ObserverList.h"
#include "platform/ObserverToken.h"
#include "platform/Platform.h"
#include "platform/ShareableContent.h"
#include "protocol/MessageKind.h"
#include "protocol/Uuid.h"
#include "services/UpdateCheck.h"

namespace tessline::capture {
class DisplayCapture;
}
namespace tessline::control {
class DeskServices;
class RemoteControl;
}
namespace tessline::services {
class PrivacyCurtain;
class SharingPower;
}
namespace tessline::protocol {
class Channel;
struct DeskRequest;
}

namespace tessline::host {

// The one controller of the application. The user interface shows its published fields, writes
// its settings and calls its operations; the Host owns every session object (listener, pending
// connections, the channel, the capture, the input injector, the desk services, the desktop sizes,
// the pointer watch and the focus monitor) and every timer and observer.
//
// Main loop only: every field is read and written on the loop's thread, and every callback the
// Host hands out holds it weakly and, where it belongs to a viewer session, checks that session's
// `generation` before acting. Made with `make` and owned by one shared_ptr (the application's).
//
// The operations are split over the files named after the behaviour: Host.cpp (state, settings,
// construction), HostSources.cpp (what can be shared), HostLifecycle.cpp (a sharing run from
// start to stop), HostMessages.cpp (what the viewer sends, the session info), HostGuards.cpp
// (system events that end or update a session), HostControl.cpp (the control status),
// HostCredential.cpp (the stored remote-access credential),
// HostDesktopModes.cpp (the shared display's desktop size). What differs between the routes (where
// the listener binds, admission, the code, what a ready listener and a leaving viewer mean, the
// route's own timers) is the route object's of the run (pairing/Route.h), made once per start.
class Host : public std::enable_shared_from_this<Host> {
 public:
  using DisplayControlAccess = control::DisplayControlAccess;
  using Mode = DisplayControlAccess::Mode;
  using Status = DisplayControlAccess::Status;
  using TrustedDevices = std::map<std::string, std::string>;

  // The published fields; observers hear which one changed, after the change.
  enum class Field {
    sourceKind,
    windows,
    selectedWindowID,
    displays,
    selected,
    phase,
    detail,
    key,
    serviceName,
    checkDaily,
    updateNote,
    newerBuild,
    checkingUpdate,
    sharp,
    allowsDisplayResize,
    displayRestorePending,
    shareSound,
    useCurtain,
    lockAfterCurtain,
    accessibilityGranted,
    displayControlMode,
    busy,
    online,
    paired,
    approvalName,
    trustedDevices,
    access,
    remoteCredential,
    relayReady,
    awayPass,
    stopReason,
  };

  // Why the last sharing run ended, beside the text that `goOffline` shows in `detail`: callers learn
  // what happened from this value, never by comparing texts.
  enum class StopReason {
    none,            // sharing has not stopped since launch
    user,            // "Stop sharing", quitting, or another front end's stop
    viewerLeft,      // the viewer of a one-session route disconnected
    networkChanged,  // the route's network changed or went away
    screenLocked,    // the screen locked or its saver started
    systemSleep,     // the computer went to sleep
    windowGone,      // the shared window closed or can no longer be followed
    captureFailed,   // the capture could not start or ended
    startFailed,     // the listener could not be made or failed
    sessionRefused,  // a session the user's settings ask for cannot be given (curtain, lock)
    passExpired,     // the Tailscale pass ran out
  };
  using Observer = std::function<void(Field)>;

  // Settings keys this type reads and writes itself.
  static constexpr std::string_view checkDailyKey = services::UpdateCheck::dailyKey;
  static constexpr std::string_view trustedDevicesKey = "account.devices";
  // Where the relay service of remote access is (a wss:// URL).
  static constexpr std::string_view relayURLKey = "relay.url";

  // Limits of a sharing run.
  static constexpr std::size_t maxPendingConnections = 5;
  static constexpr double pendingLimit = 10.0;       // seconds a connection may stay pending
  static constexpr double windowWatchInterval = 1.0;  // seconds
  static constexpr double controlWatchInterval = 1.0;

  // `displayAccess` defaults to one built on the platform's defaults store and accessibility.
  static std::shared_ptr<Host> make(platform::Platform platform,
                                    std::shared_ptr<DisplayControlAccess> displayAccess = nullptr);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Change notification: `observer` hears every later change of a published field until the
  // token goes. It may read the Host and call its operations.
  [[nodiscard]] platform::ObserverToken observe(Observer observer);

  // --- Published state ---
  SourceKind sourceKind() const { return sourceKind_; }
  const std::vector<platform::ShareableWindow>& windows() const { return windows_; }
  std::optional<WindowID> selectedWindowID() const { return selectedWindowID_; }
  const std::vector<platform::ShareableDisplay>& displays() const { return displays_; }
  std::optional<DisplayID> selected() const { return selected_; }
  const std::string& phase() const { return phase_; }
  const std::string& detail() const { return detail_; }
  const std::string& key() const { return key_; }
  const std::string& serviceName() const { return serviceName_; }
  bool checkDaily() const { return updates_->checkDaily(); }
  const std::string& updateNote() const { return updates_->updateNote(); }
  bool newerBuild() const { return updates_->newerBuild(); }
  bool checkingUpdate() const { return updates_->checkingUpdate(); }
  // Where "Download Mac update" leads: the address the update check reads.
  std::string updateAddress() const { return updates_->address(); }
  bool sharp() const { return sharp_; }
  bool allowsDisplayResize() const { return allowsDisplayResize_; }
  // A changed desktop size could not be put back yet; the sharing window offers to retry.
  bool displayRestorePending() const { return desktopModes_.displayRestorePending(); }
  bool shareSound() const { return shareSound_; }
  bool useCurtain() const { return useCurtain_; }
  bool lockAfterCurtain() const { return lockAfterCurtain_; }
  bool accessibilityGranted() const { return accessibilityGranted_; }
  Mode displayControlMode() const { return displayControlMode_; }
  bool busy() const { return busy_; }
  bool online() const { return online_; }
  bool paired() const { return paired_; }
  const std::optional<std::string>& approvalName() const { return approvalName_; }
  const TrustedDevices& trustedDevices() const { return trustedDevices_; }
  Access access() const { return access_; }
  // The copy of the stored remote-access credential the rest of the host reads.
  const std::optional<pairing::RemoteCredential>& remoteCredential() const { return remoteCredential_; }
  bool relayReady() const { return relayReady_; }
  StopReason stopReason() const { return stopReason_; }
  // The Tailscale pass of the running listener.
  const std::optional<pairing::AwayInvite>& awayPass() const { return awayPass_; }
  // The platform's own directions for the texts that say where to allow or unlock something.
  const texts::Directions& directions() const { return platform_.directions; }
  // The pairing code of the current route for the sharing window; empty: no code to show.
  std::string pairingCode() const;

  // Where the running listener accepts viewers, once it has reported ready with its port; none
  // before that, and none for a listener that failed.
  struct Endpoint {
    std::string address;
    std::uint16_t port = 0;
    bool operator==(const Endpoint&) const = default;
  };
  std::optional<Endpoint> listeningEndpoint() const;

  // --- Settings and choices (the user interface writes these) ---
  void setSourceKind(SourceKind kind);
  // Another display than before also turns "Let iPhone resize this display" off.
  void setSelected(std::optional<DisplayID> display);
  void setSelectedWindowID(std::optional<WindowID> window);
  // Stores the choice; turned on, it runs the daily update check at once.
  void setCheckDaily(bool value);
  void setSharp(bool value);
  void setShareSound(bool value);
  void setUseCurtain(bool value);
  void setLockAfterCurtain(bool value);
  void setAllowsDisplayResize(bool value);
  void setAccess(Access value);
  void setDisplayControlMode(Mode mode);

  // --- Update check ---
  // "Check for updates": one check at a time; the result lands in `updateNote` and `newerBuild`.
  void checkForUpdates() { updates_->checkForUpdates(); }
  // Runs a check when "Check daily" is on and the last successful one is over a day old; the
  // sharing window calls it whenever it becomes active.
  void dailyUpdateCheck() { updates_->dailyUpdateCheck(); }

  // --- Sources ---
  void loadSources();
  std::optional<Source> selectedSource() const;
  // The window's frame as the window server reports it now, if it still is the same window of
  // the same application, on screen and at least 1 × 1 point.
  std::optional<Rect> currentWindowFrame(const platform::ShareableWindow& window) const;
  std::string displayName(DisplayID display) const;

  // --- Sharing ---
  void startSharing();
  void goOffline(std::string_view detail, StopReason reason = StopReason::user);
  // `goOffline`, then the chosen window leaves the list.
  void goOfflineWindowGone(std::string_view detail, StopReason reason = StopReason::windowGone);
  void endSession();
  bool acceptingViewers() const;

  // --- Remote access credential (HostCredential.cpp) ---
  // The forget action of the menu and the sharing window: stops sharing, then replaces the
  // stored credential by one with a new key, so the paired viewer's tokens stop matching.
  void forgetRemoteDevice();
  // The relay address of this process (`--relay`), used instead of the setting "relay.url"
  // and never stored; none: the setting.
  void setRelayURL(std::optional<std::string> url) { relayURL_ = std::move(url); }

  // --- Apple Account devices ---
  // The sharing window's answer to the approval request: allow (true) or decline.
  void answerApproval(bool approve);
  // Removes a trusted device; on the Apple Account route this also stops sharing.
  void forgetDevice(const std::string& identifier);
  // The identifier of the device `approvalName` belongs to, while one waits.
  std::optional<std::string> approvalDevice() const {
    return online_ && route_ ? route_->approvalDevice() : std::nullopt;
  }

  // --- Session info and control ---
  void sendSessionInfo();
  int maxCaptureEdge() const;
  void refreshControlStatus(bool sendInfo);

  // --- Desktop size of the shared display ---
  // The viewer's desk request `setDesktopMode`.
  void setDesktopMode(std::int32_t id);
  // Puts the shared display's original size back; on failure the restore stays pending
  // (`displayRestorePending`). Also the sharing window's "Restore display size".
  void restoreDesktopMode();

  // --- Internal state, read-only (the user interface and tests look, never touch) ---
  bool discoveryFailed() const { return discoveryFailed_; }
  bool loadedSources() const { return loadedSources_; }
  const std::optional<Source>& sharingSource() const { return sharingSource_; }
  const std::optional<Rect>& windowFrame() const { return windowFrame_; }
  const std::vector<platform::ShareableApplication>& apps() const { return apps_; }
  Status controlStatus() const { return controlStatus_; }
  bool textInputFocused() const { return focusMonitor_->textInputFocused(); }
  bool curtained() const { return curtained_; }
  const services::SharingPower& power() const { return *power_; }
  const services::PrivacyCurtain& curtain() const { return *curtain_; }
  bool wantsAudio() const { return soundPull_.wantsAudio(); }
  bool wantsFrame() const { return wantsFrame_; }
  bool wantsCursor() const { return cursorWatch_->wantsCursor(); }
  bool cursorWatchRunning() const { return cursorWatch_->running(); }
  bool focusMonitorRunning() const { return focusMonitor_->running(); }
  bool hasLatestPicture() const { return latest_.has_value(); }
  const protocol::Uuid& generation() const { return generation_; }
  bool hasListener() const { return listener_ != nullptr; }
  std::size_t pendingCount() const { return pending_.size(); }
  const std::shared_ptr<protocol::Channel>& channel() const { return channel_; }
  const std::shared_ptr<capture::DisplayCapture>& capture() const { return capture_; }
  // The USB route's code of the running listener; empty on other routes.
  std::string usbInvite() const;
  // The route object of the running (or last) sharing run; none before the first.
  const std::shared_ptr<pairing::Route>& route() const { return route_; }
  bool windowWatchRunning() const { return windowWatch_.active(); }
  bool controlPermissionWatchRunning() const { return controlPermissionWatch_.active(); }
  bool networkWatchRunning() const { return networkWatch_.active(); }
  // `desktopModes`, `desktopModeMessage` and `lastDisplayChange` live here.
  const control::DesktopModeController& desktopModes() const { return desktopModes_; }

 private:
  struct Token {};

 public:
  Host(Token, platform::Platform platform, std::shared_ptr<DisplayControlAccess> displayAccess);

 private:
  // What the routes see of the Host (Host.cpp).
  class RouteSeat;
  pairing::RouteHost& routeSeat();
  void admitViewer();
  void trustDevice(const std::string& identifier, const std::string& name);

  // Published-field writes: store, then tell the observers when the value changed.
  template <class T, class U>
  void publish(Field field, T& member, U&& value) {
    if (member == value) return;
    member = std::forward<U>(value);
    notify(field);
  }
  void notify(Field field);
  void setStatus(std::string_view phase, std::string_view detail);
  void setDetail(std::string_view detail);

  // The last steps of construction, once the Host can be held weakly: the session's watchers,
  // then the system observers in their order.
  void makeWatchers();
  void registerObservers();

  // Sources (HostSources.cpp).
  void sourcesListed(Result<platform::ShareableContentList> content);
  bool isShareableWindow(const platform::ShareableWindow& window) const;
  void refreshSourceHint();
  void watchWindow(const platform::ShareableWindow& window);
  void checkSharedWindow(WindowID window);

  // Lifecycle (HostLifecycle.cpp).
  void startNetworkWatch(const pairing::CapturedNetwork& captured);
  void listenerStateChanged(platform::Listener::State state, std::optional<Error> error);
  void listenerReady();
  void acceptConnection(std::shared_ptr<platform::Connection> connection);
  void pendingStateChanged(const std::shared_ptr<platform::Connection>& connection,
                           platform::Connection::State state);
  void pendingExpired(const std::shared_ptr<platform::Connection>& connection);
  void adoptConnection(std::shared_ptr<platform::Connection> connection);
  void beginSession(const Source& source, const protocol::Uuid& generation);
  void viewerEnded(const protocol::Uuid& generation);
  void captureFailed(const protocol::Uuid& generation, const Source& source, const Error& error);
  void startCapture(const Source& source, std::shared_ptr<capture::DisplayCapture> capture,
                    const protocol::Uuid& generation);
  void captureStarted(const Source& source, const std::shared_ptr<capture::DisplayCapture>& capture,
                      const protocol::Uuid& generation, std::optional<Error> error);
  bool isCurrent(const protocol::Uuid& generation) const { return generation == generation_; }

  // Messages (HostMessages.cpp).
  void handleMessage(protocol::MessageKind kind, const Bytes& payload,
                     const protocol::Uuid& generation, const Source& source);
  void handleInput(const Bytes& payload, const Source& source);
  void handleCaptureSize(const Bytes& payload);
  void handleDesk(const Bytes& payload);
  void performDesk(const protocol::DeskRequest& request);
  void handlePointer(const Bytes& payload);
  void sendFrameIfWanted();
  void frameCaptured(const protocol::Uuid& generation, ByteChain picture);
  void soundCaptured(const protocol::Uuid& generation, Bytes chunk);
  void pointerConfigurationChanged(const protocol::Uuid& generation, bool viewerDraws);
  void startCursorWatch(DisplayID display);
  void stopCursorWatch();
  void sendPointer(const Bytes& payload);

  // Guards (HostGuards.cpp).
  void screenParametersChanged();

  // Control (HostControl.cpp).
  void startControlPermissionWatch();
  void restartFocusMonitor();

  // Desktop sizes (HostDesktopModes.cpp).
  control::DesktopModeController::Conditions desktopModeConditions() const;
  // Tells the observers when a desktop-size step changed whether a restore is owed.
  void noteRestorePending(bool before);
  // The capture's source size and density follow the shared display's current mode.
  void refreshDisplayGeometry();

  platform::Platform platform_;

  // Fields in the order of the host's state table. Initial values are the launch values; the
  // constructor then reads the stored settings, in the order of its steps.
  SourceKind sourceKind_ = SourceKind::display;
  bool discoveryFailed_ = false;
  bool loadedSources_ = false;
  std::vector<platform::ShareableWindow> windows_;
  std::optional<WindowID> selectedWindowID_;
  std::optional<Source> sharingSource_;
  platform::TaskHandle windowWatch_;
  std::optional<Rect> windowFrame_;
  std::vector<platform::ShareableDisplay> displays_;
  std::optional<DisplayID> selected_;
  std::string phase_;
  std::string detail_;
  std::string key_;
  std::string serviceName_;
  // `checkDaily`, `updateNote`, `newerBuild`, `checkingUpdate`.
  std::shared_ptr<services::UpdateCheck> updates_;
  bool sharp_ = true;
  bool allowsDisplayResize_ = false;
  // `displayRestorePending`, `desktopModes`, `desktopModeMessage`, `lastDisplayChange`.
  control::DesktopModeController desktopModes_;
  platform::ObserverToken displayObserver_;
  bool shareSound_ = false;
  bool useCurtain_ = false;
  bool lockAfterCurtain_ = false;
  std::shared_ptr<services::PrivacyCurtain> curtain_;
  std::shared_ptr<control::RemoteControl> remoteControl_;
  std::shared_ptr<control::DeskServices> deskServices_;
  std::shared_ptr<capture::FocusMonitor> focusMonitor_;  // with `textInputFocused`
  bool curtained_ = false;
  capture::SoundPull soundPull_;  // `wantsAudio`: one chunk per `audioNext`
  std::shared_ptr<services::SharingPower> power_;
  std::shared_ptr<DisplayControlAccess> displayAccess_;
  bool accessibilityGranted_ = false;
  Mode displayControlMode_ = Mode::control;
  Status controlStatus_ = Status::inactive;
  platform::TaskHandle controlPermissionWatch_;
  bool busy_ = false;
  bool online_ = false;
  bool paired_ = false;
  std::optional<std::string> approvalName_;
  TrustedDevices trustedDevices_;
  Access access_ = Access::nearby;
  std::optional<pairing::RemoteCredential> remoteCredential_;
  std::optional<std::string> relayURL_;
  bool relayReady_ = false;
  StopReason stopReason_ = StopReason::none;
  std::optional<pairing::AwayInvite> awayPass_;
  std::shared_ptr<platform::Listener> listener_;
  std::map<std::uint64_t, std::shared_ptr<platform::Connection>> pending_;
  std::shared_ptr<protocol::Channel> channel_;
  std::shared_ptr<capture::DisplayCapture> capture_;
  std::vector<platform::ShareableApplication> apps_;
  std::optional<ByteChain> latest_;
  bool wantsFrame_ = false;
  std::shared_ptr<capture::CursorWatch> cursorWatch_;  // with `wantsCursor`, `lastCursorPacket`
  protocol::Uuid generation_;
  std::vector<platform::ObserverToken> lockObservers_;
  platform::ObserverToken sleepObserver_;
  platform::ObserverToken quitObserver_;
  platform::TaskHandle networkWatch_;

  // The route of the sharing run (its own timers, offers, pass and admission state live there),
  // kept stopped after the run until the next start; and what it sees of the Host.
  std::shared_ptr<pairing::Route> route_;
  std::unique_ptr<RouteSeat> routeSeat_;

  // How the listener of this run is reached, beside the state table: the address it is bound
  // to and its DNS-SD advertisement (Nearby and Apple Account), made when it reports ready.
  std::string listenerAddress_;
  bool listening_ = false;  // the listener of this run has reported ready at least once
  bool advertises_ = false;
  platform::ObserverToken advertisement_;

  platform::ObserverList<Field> observers_;
};

}  // namespace tessline::host
