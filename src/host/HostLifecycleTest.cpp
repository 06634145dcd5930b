/*
 * Takes a host through whole sharing runs on fake network, capture and desktop services, and
 * checks phase, text, stop reason and teardown on the way. A run is built up by loading sources,
 * listening and connecting a viewer; liveDisplaySession and liveWindowSession do this in one call.
 * Queued work runs in settle(), and advance() moves the fake clock, so a queued effect can be
 * checked only after one of the helpers that turn the loop. Cases that differ just in set-up and
 * text are rows of parameterised suites.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/HostTestFixture.h"
#include "pairing/PairingCode.h"
#include "protocol/PairingKey.h"

namespace tessline::host::testing {
namespace {

using platform::Connection;

// The tests pass this text to goOffline without a reason, which counts as a stop by the user.
constexpr const char* kStopText = "Sharing stopped. Your pairing code has expired.";

class HostLifecycleTest : public HostTest {};

TEST_F(HostLifecycleTest, NearbyRunGoesFromOfflineThroughReadyAndLiveBackToOffline) {
  makeHost();
  loadSources();
  EXPECT_EQ(host->phase(), "Offline");

  host->startSharing();
  // Checked before settle(), because startSharing publishes the phase, the key and the service
  // name within the call.
  EXPECT_EQ(host->phase(), "Starting");
  EXPECT_EQ(host->detail(), "Opening the connection.");
  EXPECT_TRUE(host->online());
  ASSERT_EQ(host->key().size(), 32u);
  // The key is 32 upper-case hexadecimal digits of 4 bits each, so 32 * 4 = 128 bits.
  EXPECT_EQ(host->key().find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_TRUE(host->serviceName().starts_with("Corvidale-"));
  settle();

  auto listening = fakes.network->lastListener();
  ASSERT_TRUE(listening);
  EXPECT_TRUE(listening->started());
  EXPECT_EQ(listening->parameters().requiredLocalAddress, "192.168.1.20");
  EXPECT_FALSE(listening->parameters().keepAlive);
  EXPECT_TRUE(listening->parameters().prohibitCellular);
  EXPECT_EQ(fakes.advertiser->activeCount(), 0u) << "advertised before the listener has a port";
  // The binding's address is known by now, but without a port there is no endpoint.
  EXPECT_FALSE(host->listeningEndpoint());

  listening->becomeReady(kPort);
  settle();
  EXPECT_EQ(host->phase(), "Ready to pair");
  EXPECT_EQ(host->detail(), "Scan this code in Tessline on your iPhone.");
  // Built from the published name and key, so what the phone scans must match both what is
  // advertised and what the listener expects.
  EXPECT_EQ(host->pairingCode(),
            "corvidale://pair?service=" + host->serviceName() + "&key=" + host->key());
  ASSERT_EQ(fakes.advertiser->advertisements.size(), 1u);
  const auto& advertised = *fakes.advertiser->advertisements.front();
  EXPECT_EQ(advertised.type, "_corvidale._tcp");
  EXPECT_EQ(advertised.name, host->serviceName());
  EXPECT_EQ(advertised.address, "192.168.1.20");
  EXPECT_EQ(advertised.port, kPort);
  EXPECT_EQ(host->listeningEndpoint(), (Host::Endpoint{"192.168.1.20", kPort}));

  auto viewer = connectViewer(*listening);
  EXPECT_EQ(host->phase(), "Live session");
  EXPECT_EQ(host->detail(), "Your iPhone is connected.");
  EXPECT_TRUE(host->paired());
  EXPECT_TRUE(host->capture());
  // beginSession just posts the capture's start, so a stream exists here because connectViewer has
  // let the loop run.
  ASSERT_TRUE(stream());
  EXPECT_TRUE(stream()->running());
  EXPECT_EQ(statuses(*viewer).size(), 1u);

  // The viewer leaves of its own accord. On this route that ends the whole run, not just the
  // session, so the listener and the advertisement must go too.
  viewer->endStream();
  settle();
  EXPECT_EQ(host->phase(), "Offline");
  EXPECT_EQ(host->detail(), "The viewer disconnected. Start sharing for a fresh pairing code.");
  EXPECT_EQ(host->stopReason(), Host::StopReason::viewerLeft);
  EXPECT_TRUE(host->key().empty());
  EXPECT_FALSE(host->online());
  EXPECT_FALSE(host->paired());
  EXPECT_TRUE(listening->cancelled());
  EXPECT_EQ(fakes.advertiser->activeCount(), 0u);
  // Exactly one stop: endSession takes the capture out of `capture_`, so another pass would find
  // nothing to stop.
  EXPECT_EQ(stream()->stopCalls, 1);
  EXPECT_FALSE(host->listeningEndpoint());
  EXPECT_EQ(host->pairingCode(), "") << "no code once the key is gone";
}

TEST_F(HostLifecycleTest, UsbRunListensOnTheHotspotAndShowsItsCodeWithoutAdvertising) {
  attachHotspot();
  makeHost();
  host->setAccess(Access::usb);
  loadSources();
  host->startSharing();
  settle();
  auto listening = fakes.network->lastListener();
  ASSERT_TRUE(listening);
  EXPECT_EQ(listening->parameters().requiredLocalAddress, "172.20.10.2");
  // The USB code holds the host and the port themselves, so it stays empty until the listener is
  // ready.
  EXPECT_TRUE(host->usbInvite().empty()) << "the code needs the port";
  EXPECT_EQ(host->pairingCode(), "");

  listening->becomeReady(kPort);
  settle();
  EXPECT_EQ(host->phase(), "Ready to pair");
  EXPECT_EQ(host->detail(), "Scan this code in Tessline on your iPhone.");
  EXPECT_EQ(host->pairingCode(), "corvidale://usb?host=172.20.10.2&port=49152&key=" + host->key());
  // The phone learns the address from the code, so there is no service to look up and nothing to
  // advertise.
  EXPECT_TRUE(fakes.advertiser->advertisements.empty());

  auto viewer = connectViewer(*listening);
  EXPECT_EQ(host->phase(), "Live session");
  viewer->endStream();
  settle();
  EXPECT_EQ(host->detail(), "The viewer disconnected. Start sharing for a fresh pairing code.");
  EXPECT_EQ(host->usbInvite(), "");
}

TEST_F(HostLifecycleTest, EachRunMakesAFreshKeyAndServiceName) {
  makeHost();
  loadSources();
  host->startSharing();
  const std::string firstKey = host->key(), firstName = host->serviceName();
  host->goOffline(kStopText);
  host->startSharing();
  EXPECT_NE(host->key(), firstKey);
  EXPECT_NE(host->serviceName(), firstName);
  EXPECT_EQ(fakes.network->listenerRequests().size(), 2u);
  // The second listener's secret is derived from the second key, so a code from the first run does
  // not open it.
  EXPECT_EQ(fakes.network->listenerRequests()[1].preSharedKey, protocol::preSharedKey(host->key()));
}

// The three flags describe the Mac's networks before the host is made; `access` is the route that
// lacks something it needs.
struct Refusal {
  const char* name;
  Access access;
  bool network, hotspot, tailscale;
  const char* detail;
};

class RouteRefusalTest : public HostTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RouteRefusalTest, LeavesTheHostOfflineWithoutAListener) {
  const Refusal& refusal = GetParam();
  // The fake comes with a local network, so the missing one is made by removal, while the others
  // are added.
  if (!refusal.network) fakes.networkState->ipv4.reset();
  if (refusal.hotspot) attachHotspot();
  if (refusal.tailscale) fakes.networkState->addAddress("tailscale0", "100.101.102.103", true, true);
  makeHost();
  host->setAccess(refusal.access);
  loadSources();
  changes.clear();

  host->startSharing();
  settle();
  EXPECT_EQ(host->detail(), refusal.detail);
  EXPECT_EQ(host->phase(), "Offline");
  EXPECT_FALSE(host->online());
  EXPECT_TRUE(host->key().empty());
  EXPECT_TRUE(fakes.network->listenerRequests().empty());
  EXPECT_FALSE(host->networkWatchRunning());
  EXPECT_FALSE(host->controlPermissionWatchRunning());
  // startSharing returned before it published anything of a run, so online, key and phase must not
  // appear, not even as a change and its reversal.
  EXPECT_EQ(changes, std::vector<Host::Field>{Host::Field::detail}) << "only the detail changes";
}

// The remote and Tailscale rows keep a working local network, so the refusal can only come from
// the relay address or the Tailscale address that is missing.
INSTANTIATE_TEST_SUITE_P(
    Routes, RouteRefusalTest,
    ::testing::Values(
        Refusal{"NearbyWithoutNetwork", Access::nearby, false, false, false,
                "Join a local Wi-Fi or Ethernet network before sharing. For a cable, choose USB."},
        Refusal{"UsbWithoutHotspot", Access::usb, true, false, false,
                "Connect a trusted iPhone USB Personal Hotspot and refresh the connection."},
        Refusal{"AccountWithoutNetwork", Access::account, false, false, false,
                "Join a local Wi-Fi or Ethernet network before sharing. For a cable, choose USB."},
        Refusal{"RemoteWithoutARelay", Access::remote, true, false, false,
                "Set the address of your Tessline relay (relay.url) to enable remote access."},
        Refusal{"TailscaleWithoutAnAddress", Access::tailscale, true, false, false,
                "Open Tailscale and connect this Mac, then try sharing again."}),
    [](const auto& info) { return std::string(info.param.name); });

struct NetworkChange {
  const char* name;
  Access access;
  const char* detail;
};

class NetworkChangeTest : public HostTest, public ::testing::WithParamInterface<NetworkChange> {};

TEST_P(NetworkChangeTest, StopsALiveSessionWithinASecond) {
  // Both rows get the hotspot, but just the USB row loses it again; the nearby row changes the
  // local network's signature.
  attachHotspot();
  makeHost();
  host->setAccess(GetParam().access);
  auto viewer = liveDisplaySession();
  ASSERT_TRUE(viewer && host->paired());
  EXPECT_TRUE(host->networkWatchRunning());
  if (GetParam().access == Access::usb) {
    fakes.networkState->hotspots.clear();  // the cable is pulled
  } else {
    fakes.networkState->ipv4->networkSignature = "wifi:cafe";  // same address, another network
  }
  // One second of fake time is the most the watch may take to notice the change.
  advance(1.0);
  EXPECT_EQ(host->phase(), "Offline");
  EXPECT_EQ(host->detail(), GetParam().detail);
  EXPECT_EQ(host->stopReason(), Host::StopReason::networkChanged);
  EXPECT_TRUE(viewer->cancelled());
  EXPECT_FALSE(host->networkWatchRunning());
}

INSTANTIATE_TEST_SUITE_P(
    Routes, NetworkChangeTest,
    ::testing::Values(NetworkChange{"Nearby", Access::nearby, "Sharing stopped because the local network changed."},
                      NetworkChange{"Usb", Access::usb, "The USB network disconnected."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostLifecycleTest, StartDoesNothingWhileListingOrOnlineOrWithoutAChoice) {
  makeHost();
  // Without a selected source startSharing returns at once, so the text of a new host stays.
  host->startSharing();  // nothing chosen: no listing yet
  settle();
  EXPECT_EQ(host->detail(), "Choose Load displays to find the screen you want to share.");
  EXPECT_TRUE(fakes.network->listenerRequests().empty());

  // Keeps the listing unanswered, so that the next start meets a busy host.
  fakes.shareableContent->holdAnswers = true;
  host->loadSources();
  host->startSharing();  // a listing runs
  settle();
  EXPECT_TRUE(fakes.network->listenerRequests().empty());
  fakes.shareableContent->answerHeld();
  settle();

  host->startSharing();
  const std::string key = host->key();
  host->startSharing();  // already online
  // A second start that got through would have replaced the key and asked for another listener.
  EXPECT_EQ(host->key(), key);
  EXPECT_EQ(fakes.network->listenerRequests().size(), 1u);
}

TEST_F(HostLifecycleTest, ListenerTroubleIsShownAndAFailureEndsSharing) {
  makeHost();
  loadSources();
  // Makes the creation of the listener fail, so the refusal comes from within startSharing and
  // needs no settle().
  fakes.network->setListenerFailure(Error{"Can't assign requested address"});
  host->startSharing();
  EXPECT_EQ(host->phase(), "Offline");
  EXPECT_EQ(host->detail(), "Can't assign requested address");
  EXPECT_EQ(host->stopReason(), Host::StopReason::none) << "no run began";
  EXPECT_FALSE(host->online());

  fakes.network->setListenerFailure(std::nullopt);
  host->startSharing();
  settle();
  auto listening = fakes.network->lastListener();
  // A wait keeps the run alive: the phase stays "Starting" and just the text gains the error.
  listening->becomeWaiting(Error{"Network is down"});
  settle();
  EXPECT_EQ(host->phase(), "Starting");
  EXPECT_EQ(host->detail(), "Waiting for the network. Network is down");

  listening->fail(Error{"Address in use"});
  settle();
  EXPECT_EQ(host->phase(), "Offline");
  EXPECT_EQ(host->detail(), "Could not start sharing. Address in use");
  // This failure came after the run had gone online, so unlike the first one it leaves a reason
  // behind.
  EXPECT_EQ(host->stopReason(), Host::StopReason::startFailed);
  EXPECT_TRUE(listening->cancelled());
}

TEST_F(HostLifecycleTest, ASecondReadyKeepsTheOneAdvertisement) {
  makeHost();
  loadSources();
  // The listener is ready here already and has its advertisement. The wait and the second ready go
  // through listenerReady again, which finds the advertisement active and makes no other.
  auto listening = startListening();
  listening->becomeWaiting(Error{"Network is down"});
  listening->becomeReady(kPort);
  settle();
  EXPECT_EQ(host->phase(), "Ready to pair");
  EXPECT_EQ(fakes.advertiser->advertisements.size(), 1u);
  EXPECT_EQ(fakes.advertiser->activeCount(), 1u);
}

TEST_F(HostLifecycleTest, FivePendingAtOnceTheSixthCancelledEachExpiringTenSecondsAfterArrival) {
  makeHost();
  loadSources();
  auto listening = startListening();
  std::vector<std::shared_ptr<FakeConnection>> arrivals;
  // With a limit of 10 s, these arrivals expire at 10, 11, 12, 13 and 14 s unless something
  // happens to them first.
  for (int i = 0; i < 5; ++i) {  // at 0, 1, 2, 3, 4 s
    if (i > 0) advance(1.0);
    arrivals.push_back(listening->accept());
    settle();
  }
  auto sixth = listening->accept();
  settle();
  EXPECT_TRUE(sixth->cancelled()) << "a sixth pending connection is cancelled at once";
  EXPECT_EQ(host->pendingCount(), 5u);
  for (const auto& connection : arrivals) EXPECT_FALSE(connection->cancelled());

  advance(1.0);  // 5 s: the second one fails its handshake
  // A failed handshake frees its place at once instead of holding it until 11 s, so 5 - 1 = 4
  // remain.
  arrivals[1]->changeState(Connection::State::failed, Error{"bad record mac"});
  settle();
  EXPECT_EQ(host->pendingCount(), 4u);
  EXPECT_TRUE(arrivals[1]->cancelled());

  // The clock stood at 5 s, so this brings it to 9.9 s, just short of the first limit.
  advance(4.9);  // 9.9 s
  EXPECT_FALSE(arrivals[0]->cancelled());
  advance(0.1);  // 10 s
  EXPECT_TRUE(arrivals[0]->cancelled());
  EXPECT_FALSE(arrivals[2]->cancelled());
  advance(2.0);  // 12 s
  EXPECT_TRUE(arrivals[2]->cancelled());
  // The first and third have expired and the second failed, so 5 - 3 = 2 are left, the fourth and
  // the fifth.
  EXPECT_EQ(host->pendingCount(), 2u);

  advance(0.5);  // 12.5 s: the fourth completes before its limit at 13 s and becomes the viewer
  arrivals[3]->changeState(Connection::State::ready);
  settle();
  EXPECT_TRUE(host->paired());
  EXPECT_TRUE(arrivals[4]->cancelled()) << "adoption cancels what still waits";
  EXPECT_EQ(host->pendingCount(), 0u);
  // This reaches 17.5 s. The fourth's timer went off at 13 s but no longer found it among the
  // pending connections.
  advance(5.0);  // past the fourth's old limit
  EXPECT_FALSE(arrivals[3]->cancelled());
  EXPECT_TRUE(host->paired());
}

TEST_F(HostLifecycleTest, ASecondViewerDuringALiveSessionIsCancelledAtOnce) {
  auto viewer = liveDisplaySession();
  ASSERT_TRUE(viewer);
  // A channel exists, so acceptConnection cancels this one before it is stored or started.
  auto second = listener->accept();
  settle();
  EXPECT_TRUE(second->cancelled());
  EXPECT_FALSE(viewer->cancelled());
  EXPECT_TRUE(host->paired());
  EXPECT_EQ(host->phase(), "Live session");
}

TEST_F(HostLifecycleTest, AConnectionReadyAfterTheRunEndedIsNotAdopted) {
  makeHost();
  loadSources();
  auto listening = startListening();
  auto connection = listening->accept();
  settle();
  host->goOffline(kStopText);
  // Holds without settle(), because goOffline cancels the pending connections within the call.
  EXPECT_TRUE(connection->cancelled());
  // A ready report that comes too late: `pending_` has been emptied, so there is nothing left to
  // adopt.
  connection->changeState(Connection::State::ready);
  settle();
  EXPECT_FALSE(host->paired());
  EXPECT_EQ(host->detail(), kStopText);
  EXPECT_EQ(host->stopReason(), Host::StopReason::user);
}

TEST_F(HostLifecycleTest, GoOfflineEndsTheLiveSessionAndIgnoresALatePicture) {
  auto viewer = liveDisplaySession();
  ASSERT_TRUE(viewer);
  auto* oldStream = stream();
  const protocol::Uuid oldGeneration = host->generation();
  received(*viewer);

  // A picture is encoded and on its way to the main loop when the user stops sharing.
  platform::ScreenSample sample;
  sample.status = platform::ScreenSample::FrameStatus::complete;
  sample.image = platform::Image::allocate(8, 8);
  // This picture has 4321 bytes and the one in the next run 1234, so the size shows which of them
  // a frame came from.
  fakes.jpegEncoder->script({4321});
  ASSERT_TRUE(oldStream->deliver(std::move(sample)));
  // Called while the picture is still queued. The settle() after it delivers the picture under the
  // old session, where it has to be dropped.
  host->goOffline(kStopText);
  settle();
  EXPECT_EQ(host->phase(), "Offline");
  EXPECT_EQ(host->detail(), kStopText);
  EXPECT_NE(host->generation(), oldGeneration);
  EXPECT_EQ(oldStream->stopCalls, 1);
  EXPECT_FALSE(oldStream->running());
  EXPECT_TRUE(viewer->cancelled());
  EXPECT_TRUE(listener->cancelled());
  EXPECT_FALSE(host->hasLatestPicture()) << "the late picture was kept";

  // The next run's viewer, asking for its first picture, never gets the old one.
  auto next = startListening();
  auto newViewer = connectViewer(*next);
  send(*newViewer, MessageKind::next);
  // With no picture kept, the request cannot be answered yet. The host remembers it in
  // `wantsFrame`, and the next picture produced is the answer.
  EXPECT_TRUE(received(*newViewer, MessageKind::frame).empty());
  EXPECT_TRUE(host->wantsFrame());
  producePicture(1234);
  const auto frames = received(*newViewer, MessageKind::frame);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames.front().payload.size(), 1234u);
}

TEST_F(HostLifecycleTest, ClosingTheChannelFromEndSessionNeverEndsTheViewerASecondTime) {
  auto viewer = liveDisplaySession();
  ASSERT_TRUE(viewer);
  changes.clear();
  host->goOffline(kStopText);
  settle();  // the cancelled connection reports its state; the channel was closed by us
  EXPECT_EQ(host->detail(), kStopText) << "a viewerEnded would have replaced the stop text";
  EXPECT_EQ(std::count(changes.begin(), changes.end(), Host::Field::online), 1);
  // The phase goes straight from live to offline, with no step in between for observers to see.
  EXPECT_EQ(std::count(changes.begin(), changes.end(), Host::Field::phase), 1);
  // The report of the cancelled connection may reach its handler after the channel was closed;
  // that must not cancel it again.
  EXPECT_EQ(viewer->cancelCount(), 1);
}

TEST_F(HostLifecycleTest, AFailedHandshakeLeavesTheRunWaitingForTheNextViewer) {
  makeHost();
  loadSources();
  auto listening = startListening();
  auto stranger = listening->accept();
  settle();
  // Before adoption a failure concerns this one connection: it loses its place, and the listener,
  // the code and the phase stay.
  stranger->changeState(Connection::State::failed, Error{"bad record mac"});
  settle();
  EXPECT_TRUE(stranger->cancelled());
  EXPECT_EQ(host->pendingCount(), 0u);
  EXPECT_EQ(host->phase(), "Ready to pair");
  auto viewer = connectViewer(*listening);
  EXPECT_TRUE(host->paired());
}

TEST_F(HostLifecycleTest, CaptureFailuresEndSharingWithTheirTexts) {
  fakes.capture->streamScript.startError = Error{"The display is asleep."};
  auto viewer = liveDisplaySession();
  // The viewer did connect, so the pointer is set although the failed start has already ended the
  // run.
  ASSERT_TRUE(viewer);
  EXPECT_EQ(host->phase(), "Offline");
  EXPECT_EQ(host->detail(), "Unable to capture this display. The display is asleep.");
  EXPECT_TRUE(viewer->cancelled());

  // Streams made from here on start normally, so the second part tests a failure in mid-run.
  fakes.capture->streamScript.startError.reset();
  auto next = startListening();
  auto second = connectViewer(*next);
  ASSERT_TRUE(stream() && stream()->running());
  // This stream was running, so the error arrives through captureFailed and not captureStarted,
  // which is why the text differs.
  stream()->failWithError(Error{"The stream was interrupted."});
  settle();
  EXPECT_EQ(host->phase(), "Offline");
  EXPECT_EQ(host->detail(), "Capture ended. The stream was interrupted.");
  EXPECT_EQ(host->stopReason(), Host::StopReason::captureFailed);
}

TEST_F(HostLifecycleTest, WindowCaptureFailuresEndSharingAndDropTheWindow) {
  auto viewer = liveWindowSession();
  ASSERT_TRUE(viewer);
  ASSERT_TRUE(stream() && stream()->running());
  stream()->failWithError(Error{"The window closed."});
  settle();
  EXPECT_EQ(host->phase(), "Offline");
  EXPECT_EQ(host->detail(), "Window sharing ended. The window closed.");
  // The failed window was the one entry in the list, so dropping it leaves the list empty.
  EXPECT_TRUE(host->windows().empty());
  EXPECT_FALSE(host->selectedWindowID());
}

// The first two flags decide whether the capture can leave the curtain out, the last two whether a
// lock is wanted and possible.
struct CurtainCase {
  const char* name;
  bool ownAppListed, captureLeavesOut, lockAfter, canLock;
  const char* detail;
};

class CurtainRefusalTest : public HostTest, public ::testing::WithParamInterface<CurtainCase> {};

TEST_P(CurtainRefusalTest, NoSessionRunsWithoutTheCoverItAskedFor) {
  const CurtainCase& c = GetParam();
  // The host picks its own entry out of this listing. In the rows that skip this, it finds none
  // and has nothing to exclude.
  if (c.ownAppListed)
    fakes.shareableContent->content.applications = {{4242, "app.tessline.host", "Tessline"},
                                                    {kEditorProcess, "org.example.editor", "Editor"}};
  fakes.capture->leavesOutOwnWindows = c.captureLeavesOut;
  fakes.screenLock->setAvailable(c.canLock);
  // Made by hand, because the curtain options must be set before the session begins;
  // liveDisplaySession goes on with this host.
  makeHost();
  host->setUseCurtain(true);
  host->setLockAfterCurtain(c.lockAfter);
  auto viewer = liveDisplaySession();
  ASSERT_TRUE(viewer);
  EXPECT_EQ(host->phase(), "Offline");
  EXPECT_EQ(host->detail(), c.detail);
  EXPECT_EQ(host->stopReason(), Host::StopReason::sessionRefused);
  EXPECT_TRUE(viewer->cancelled());
  // The refusal comes before beginSession builds a capture, so no stream may exist, not even a
  // stopped one.
  EXPECT_TRUE(fakes.capture->streams.empty());
  EXPECT_FALSE(host->curtained());
  EXPECT_EQ(fakes.panels->curtain().made, 0u) << "the curtain never rose";
  EXPECT_EQ(fakes.screenLock->locks(), 0);
}

// The first two rows ask for no lock, so the exclusion alone refuses them. The third fails both
// checks and expects the exclusion's text, because that check comes first. The fourth passes the
// exclusion and fails on the lock.
INSTANTIATE_TEST_SUITE_P(
    Curtain, CurtainRefusalTest,
    ::testing::Values(
        CurtainCase{"OwnApplicationNotListed", false, true, false, true,
                    "Tessline couldn\u2019t exclude its privacy screen. Refresh your displays and try again."},
        CurtainCase{"CaptureCannotLeaveOwnWindowsOut", true, false, false, true,
                    "Tessline couldn\u2019t exclude its privacy screen. Refresh your displays and try again."},
        CurtainCase{"BothMissingTheExclusionComesFirst", false, false, true, false,
                    "Tessline couldn\u2019t exclude its privacy screen. Refresh your displays and try again."},
        CurtainCase{"LockThatCannotBeDone", true, true, true, false,
                    "Allow Accessibility to lock the Mac after a private session."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostLifecycleTest, ADisplayCaptureLeavesTheHostsOwnApplicationsOut) {
  fakes.shareableContent->content.applications = {{4242, "app.tessline.host", "Tessline"},
                                                  {kEditorProcess, "org.example.editor", "Editor"}};
  auto viewer = liveDisplaySession();
  ASSERT_TRUE(stream());
  // Two applications are listed but just the host's own is excluded, so the editor stays visible
  // to the viewer.
  EXPECT_EQ(stream()->filter.excludedBundleIdentifiers, std::vector<std::string>{"app.tessline.host"});
  // After the start the capture reads the display's geometry.
  EXPECT_EQ(host->capture()->source(), (Size{1512, 982}));
  EXPECT_EQ(host->capture()->density(), 2.0);
}

TEST_F(HostLifecycleTest, ASessionThatEndsWhileItsCaptureStartsStopsThatCapture) {
  // Leaves the start unanswered, so that the session can end while its capture is still starting.
  fakes.capture->streamScript.holdStart = true;
  auto viewer = liveDisplaySession();
  ASSERT_TRUE(stream());
  auto* starting = stream();
  host->goOffline(kStopText);
  // The answer comes after the end of the session, so captureStarted finds an outdated session and
  // stops the capture instead of giving it geometry.
  starting->completeStart();
  settle();
  // At least one, not exactly one: endSession and captureStarted both stop this capture.
  EXPECT_GE(starting->stopCalls, 1);
  EXPECT_FALSE(starting->running());
  EXPECT_EQ(host->detail(), kStopText);
}

TEST_F(HostLifecycleTest, AWindowGoneBeforeTheStartEndsWithTheWindowText) {
  makeHost();
  host->setSourceKind(SourceKind::window);
  loadSources();
  host->setSelectedWindowID(kWindow);
  // The window is gone from the window server but still in the host's list, which is the gap that
  // the frame check in startSharing closes.
  fakes.windowServer->remove(kWindow);
  host->startSharing();
  settle();
  EXPECT_EQ(host->detail(), "The shared window is no longer available. Load windows and choose one to share.");
  EXPECT_EQ(host->stopReason(), Host::StopReason::none) << "refused before a run began";
  EXPECT_EQ(host->phase(), "Offline");
  EXPECT_TRUE(host->windows().empty());
  EXPECT_FALSE(host->selectedWindowID());
  // The frame check comes before the route and the listener, so the network was not asked for
  // anything.
  EXPECT_TRUE(fakes.network->listenerRequests().empty());
}

}  // namespace
}  // namespace tessline::host::testing
