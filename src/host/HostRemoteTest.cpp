// The Remote access route: the stored credential at the start, the relay bridge and its texts,
// the admission of the bound device, and reconnecting with back-off.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "host/HostTestFixture.h"
#include "pairing/CredentialStore.h"
#include "pairing/RelayBridge.h"
#include "protocol/PairingKey.h"

namespace tessline::host::testing {
namespace {

using pairing::RemoteCredential;
using platform::Connection;
using platform::fake::FakeWebSocket;

// The key and the beta value differ, so a test that finds one where the other belongs fails. The
// device identifier contains letters, so its lower-case form is a different string.
const std::string kKey = "0123456789ABCDEF0123456789ABCDEF";
const std::string kBeta = "FEDCBA9876543210FEDCBA9876543210";
const std::string kDevice = "A1B2C3D4E5F60718293A4B5C6D7E8F90";

class HostRemoteTest : public HostTest {
 protected:
  // The address is seeded before any test body runs, because a start on the remote route is
  // refused without one. Tests that replace the platform have to seed it again.
  HostRemoteTest() { fakes.defaults->seed("relay.url", std::string("wss://relay.example")); }

  // Puts the credential in its written form straight into the fake store, as if an earlier run had
  // saved it. Call it before startRemote.
  void store(const RemoteCredential& credential) {
    fakes.secureStore->seed(pairing::remoteCredentialItem(), credential.write());
  }
  // Reads back what the store holds, independently of the host's own copy, so tests can compare
  // the two. A missing item gives nullopt.
  std::optional<RemoteCredential> stored() const {
    const std::optional<Bytes> data = fakes.secureStore->item(pairing::remoteCredentialItem());
    return data ? RemoteCredential::read(*data) : std::nullopt;
  }

  // Sharing on the remote route, the listener ready and the relay connection opening.
  void startRemote() {
    // An existing host is kept, so a second startRemote in one test is a second run of the same
    // host, with whatever it remembers. Tests that need a fresh host reset it first.
    if (!host) makeHost();
    host->setAccess(Access::remote);
    loadSources();
    listener = startListening();
  }
  // Counts every socket made on this platform, closed ones included. Tests therefore compare with
  // a count taken earlier rather than with the number of open connections.
  std::size_t relayAttempts() const { return fakes.webSockets->made().size(); }
  // This is the newest socket, so after a reconnection the same call gives a different one. Tests
  // that need the earlier socket keep a reference to it. At least one attempt must have been made
  // before the call.
  FakeWebSocket& relay() { return *fakes.webSockets->last(); }

  // The relay accepted this computer and a viewer joined: the bridge's loopback connection is
  // ready and a connection has reached the listener, adopted as the channel.
  std::shared_ptr<FakeConnection> viewerThroughRelay() {
    relay().deliverText("ready");
    relay().deliverText("paired");
    settle();
    // Without a client, back() below would have no element to return. The failure is recorded here
    // and callers get a null pointer, which they check themselves.
    if (fakes.network->clients().empty()) {
      ADD_FAILURE() << "the bridge opened no loopback connection";
      return nullptr;
    }
    // The bridge's outgoing connection and the one accepted by the listener are two separate
    // fakes, so each has to be made ready by hand.
    fakes.network->clients().back().connection->changeState(Connection::State::ready);
    auto viewer = listener->accept("127.0.0.1");
    settle();
    viewer->changeState(Connection::State::ready);
    settle();
    return viewer;
  }
  // A viewer admitted with `identifier`: the session is live.
  std::shared_ptr<FakeConnection> liveRemoteSession(const std::string& identifier = kDevice) {
    // A null viewer is passed on without sending anything. With the default identifier, the device
    // is admitted both when nothing is bound and when its fingerprint is already stored.
    auto viewer = viewerThroughRelay();
    if (viewer) send(*viewer, MessageKind::device, identifier);
    return viewer;
  }
};

TEST_F(HostRemoteTest, AFirstStartWithAnEmptyKeychainStoresACredentialAndListensOnTheLoopbackWithItsKey) {
  makeHost();
  host->setAccess(Access::remote);
  loadSources();
  // Sharing is started directly, not through startRemote, because the state before the listener is
  // ready has to be checked first: a credential exists, but no relay socket does.
  host->startSharing();
  settle();
  ASSERT_TRUE(host->remoteCredential());
  const RemoteCredential made = *host->remoteCredential();
  EXPECT_NE(made.key, made.beta);
  EXPECT_TRUE(made.pair());
  EXPECT_EQ(stored(), made);
  EXPECT_EQ(host->key(), made.key) << "the session's pairing key is the stored key";
  auto listening = fakes.network->lastListener();
  ASSERT_TRUE(listening);
  EXPECT_EQ(listening->parameters().requiredLocalAddress, "127.0.0.1");
  EXPECT_EQ(listening->parameters().preSharedKey, protocol::preSharedKey(made.key));
  EXPECT_FALSE(host->networkWatchRunning()) << "the loopback has no network to watch";
  EXPECT_EQ(host->phase(), "Starting");
  EXPECT_EQ(relayAttempts(), 0u) << "the relay opens once the listener is ready";

  listening->becomeReady(kPort);
  settle();
  EXPECT_EQ(host->phase(), "Connecting");
  EXPECT_EQ(host->detail(), "Opening Tessline remote access.");
  ASSERT_EQ(relayAttempts(), 1u);
  EXPECT_EQ(relay().request().url, "wss://relay.example/api/relay");
  EXPECT_EQ(relay().request().headers[0], (std::pair<std::string, std::string>{"X-Corvidale-Beta", made.beta}));
  EXPECT_TRUE(fakes.advertiser->advertisements.empty());
  EXPECT_EQ(host->pairingCode(), "") << "no code before the relay is ready";

  // A listener that is ready again after a wait opens no second bridge.
  listening->becomeReady(kPort);
  settle();
  EXPECT_EQ(relayAttempts(), 1u);
}

TEST_F(HostRemoteTest, AKeychainThatCannotBeReadOrHoldsACorruptCredentialKeepsSharingOff) {
  struct Case {
    const char* name;
    std::function<void(platform::fake::FakeSecureStore&)> arrange;
  };
  // Three different failures lead to the same refusal: a store that cannot be read, an item whose
  // beta is in lower case although its key is well formed, and a store that reads but does not
  // save.
  const Case cases[] = {
      {"locked", [](auto& store) { store.lock(); }},
      {"a lower-case beta",
       [](auto& store) {
         store.seed(pairing::remoteCredentialItem(),
                    toBytes(R"({"key":")" + kKey + R"(","beta":"fedcba9876543210fedcba9876543210"})"));
       }},
      {"saving refused", [](auto& store) { store.failSaves(Error{"refused"}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own platform, since a locked or refusing store would carry over to the
    // next. The display, the shareable content and the relay address went with the old one and are
    // set up again.
    fakes = platform::fake::makePlatform();
    fakes.displays->addDisplay(kDisplay, kDisplayBounds, 2);
    fakes.shareableContent->content.displays = {{kDisplay}};
    fakes.defaults->seed("relay.url", std::string("wss://relay.example"));
    c.arrange(*fakes.secureStore);
    texts::Directions directions;
    // The text is unique to this test, so finding it in the detail shows that the host uses the
    // directions it was given.
    directions.keychainLocked = "Unlock the test keyring.";
    makeHost(directions);
    host->setAccess(Access::remote);
    loadSources();
    host->startSharing();
    settle();
    EXPECT_EQ(host->detail(), "Unlock the test keyring.");
    EXPECT_EQ(host->phase(), "Offline");
    EXPECT_FALSE(host->online());
    EXPECT_TRUE(fakes.network->listeners().empty());
    EXPECT_FALSE(host->remoteCredential());
    host.reset();
  }
}

TEST_F(HostRemoteTest, TheRelayAddressMustBeSecureOrOnThisComputerAndTheCommandLineOneWins) {
  // No override means that no command-line address was given; no endpoint means that the start
  // must be refused.
  struct Case {
    const char* setting;
    std::optional<std::string> override;
    std::optional<std::string> endpoint;
  };
  const Case cases[] = {
      {"", std::nullopt, std::nullopt},
      {"ws://relay.example", std::nullopt, std::nullopt},
      {"https://relay.example", std::nullopt, std::nullopt},
      {"wss://relay.example:8443", std::nullopt, "wss://relay.example:8443/api/relay"},
      {"wss://relay.example", std::string("ws://127.0.0.1:9000"), "ws://127.0.0.1:9000/api/relay"},
      {"wss://relay.example", std::string("ws://relay.example"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    fakes.defaults->seed("relay.url", std::string(c.setting));
    // The platform is shared by all rows, and a successful start may save a credential, so the
    // number of saves is taken afresh for each row.
    const std::size_t saves = fakes.secureStore->saves().size();
    makeHost();
    host->setRelayURL(c.override);
    host->setAccess(Access::remote);
    loadSources();
    host->startSharing();
    settle();
    if (!c.endpoint) {
      EXPECT_FALSE(host->online());
      // Only the first row has neither a setting nor an override and gets the text asking for an
      // address. The other refused rows get the one about the scheme.
      EXPECT_EQ(host->detail(), std::string(c.setting).empty() && !c.override
                                    ? "Set the address of your Tessline relay (relay.url) to enable remote access."
                                    : "The relay address (relay.url) must start with wss://, or ws:// for a relay "
                                      "on this computer.");
      EXPECT_EQ(fakes.secureStore->saves().size(), saves) << "nothing is stored for a run that cannot start";
    } else {
      ASSERT_TRUE(fakes.network->lastListener());
      // The relay is opened only once the listener is ready, so there is no socket to look at
      // before this.
      fakes.network->lastListener()->becomeReady(kPort);
      settle();
      ASSERT_TRUE(fakes.webSockets->last());
      EXPECT_EQ(relay().request().url, *c.endpoint);
      host->goOffline(texts::sharingStopped);
    }
    host.reset();
  }
}

TEST_F(HostRemoteTest, AReadyRelayShowsTheCodeUntilADeviceIsBound) {
  store(RemoteCredential{kKey, kBeta, std::nullopt});
  startRemote();
  relay().deliverText("ready");
  settle();
  EXPECT_TRUE(host->relayReady());
  EXPECT_EQ(host->phase(), "Ready to pair");
  EXPECT_EQ(host->detail(), "Scan the code on your Pellix while you are here.");
  EXPECT_EQ(host->pairingCode(), "corvidale://remote#" + kKey + "." + kBeta);
  host->goOffline(texts::sharingStopped);
  settle();
  EXPECT_FALSE(host->relayReady());
  EXPECT_EQ(host->pairingCode(), "");
  // The host is dropped so that the next startRemote makes a new one, which meets the credential
  // stored below. That credential differs only in its bound device, so the change of texts and the
  // missing code come from the binding.
  host.reset();

  store(RemoteCredential{kKey, kBeta, pairing::textFingerprint(kDevice)});
  startRemote();
  relay().deliverText("ready");
  settle();
  EXPECT_EQ(host->phase(), "Ready for your Pellix");
  EXPECT_EQ(host->detail(), "Connect from your paired Pellix over Wi-Fi or cellular.");
  EXPECT_EQ(host->pairingCode(), "") << "the paired device reconnects without a code";
}

TEST_F(HostRemoteTest, TheBridgeReachesOurListenerAndOnlyADeviceMessageIsAdmitted) {
  store(RemoteCredential{kKey, kBeta, std::nullopt});
  startRemote();
  auto viewer = viewerThroughRelay();
  ASSERT_TRUE(viewer);
  const auto& hop = fakes.network->clients().back();
  EXPECT_EQ(hop.host, "127.0.0.1");
  EXPECT_EQ(hop.port, kPort);
  ASSERT_TRUE(host->channel());
  // The connection is already the channel but not yet a session: until the device is admitted,
  // only the device message is allowed on it.
  EXPECT_FALSE(host->paired());
  EXPECT_EQ(host->channel()->allowed(), (protocol::MessageKindSet{MessageKind::device}));

  // The bound identifier arrives upper-case: the session begins and the fingerprint is stored.
  send(*viewer, MessageKind::device, kDevice);
  EXPECT_TRUE(host->paired());
  EXPECT_EQ(host->phase(), "Live session");
  EXPECT_EQ(host->channel()->allowed(), protocol::sessionKinds);
  // What is kept is the fingerprint of the identifier, not the identifier itself.
  EXPECT_EQ(host->remoteCredential()->device, pairing::textFingerprint(kDevice));
  EXPECT_EQ(stored(), host->remoteCredential());
  EXPECT_EQ(host->pairingCode(), "");
}

TEST_F(HostRemoteTest, ALowerCaseOrAnotherDeviceIsClosedAndTheItemStaysAsItWas) {
  struct Case {
    const char* name;
    std::optional<std::string> bound;
    std::string identifier;
  };
  // The first case has the same digits as the accepted device in the wrong case, the second is
  // well formed but does not match the stored fingerprint, and the third is 33 bytes long. The
  // first and third fail even though no device is bound yet.
  const Case cases[] = {
      {"lower case, nothing bound", std::nullopt, "a1b2c3d4e5f60718293a4b5c6d7e8f90"},
      {"another device", pairing::textFingerprint(kDevice), "00000000000000000000000000000000"},
      {"not 32 bytes", std::nullopt, kDevice + "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes.secureStore = std::make_shared<platform::fake::FakeSecureStore>();
    store(RemoteCredential{kKey, kBeta, c.bound});
    startRemote();
    // Taken after the start, so the comparison further down covers only what the rejection does to
    // the stored bytes.
    const std::optional<Bytes> before = fakes.secureStore->item(pairing::remoteCredentialItem());
    auto viewer = viewerThroughRelay();
    ASSERT_TRUE(viewer);
    send(*viewer, MessageKind::device, c.identifier);
    EXPECT_FALSE(host->paired());
    EXPECT_FALSE(host->channel()) << "a rejected device costs the channel";
    EXPECT_EQ(fakes.secureStore->item(pairing::remoteCredentialItem()), before);
    EXPECT_TRUE(host->online()) << "sharing stays on";
    EXPECT_EQ(host->phase(), "Reconnecting") << "the bridge that served it closes";
    // No time has passed since the rejection, so the retry has not opened a new socket and relay()
    // is still the one that served this viewer.
    EXPECT_EQ(relay().closeCode(), 1001);
    host->goOffline(texts::sharingStopped);
    host.reset();
  }
}

TEST_F(HostRemoteTest, NoDeviceMessageWithinEightSecondsClosesTheChannel) {
  store(RemoteCredential{kKey, kBeta, std::nullopt});
  startRemote();
  auto viewer = viewerThroughRelay();
  ASSERT_TRUE(viewer);
  // The two steps bracket the limit: the channel is still there at 7.9 seconds and gone at 8.0.
  advance(7.9);
  EXPECT_TRUE(host->channel());
  advance(0.1);
  EXPECT_FALSE(host->channel());
  EXPECT_TRUE(viewer->cancelled());
  EXPECT_TRUE(host->online());
  EXPECT_EQ(host->phase(), "Reconnecting");

  // An admitted session is not closed by an earlier channel's check.
  advance(1.0);
  auto next = liveRemoteSession();
  ASSERT_TRUE(next);
  // 20 seconds is well past the eight-second limit of both the first channel and this one, so
  // neither check may touch the admitted session.
  advance(20);
  EXPECT_TRUE(host->paired());
}

TEST_F(HostRemoteTest, SixFailedAttemptsWait1248and16Then20Seconds) {
  store(RemoteCredential{kKey, kBeta, std::nullopt});
  startRemote();
  // The wait doubles from 1 to 16 seconds and then stops at 20, where doubling would give 32. The
  // second 20 shows that it stays there.
  for (double wait : {1.0, 2.0, 4.0, 8.0, 16.0, 20.0, 20.0}) {
    SCOPED_TRACE(wait);
    const std::size_t attempts = relayAttempts();
    relay().fail(Error{"HTTP 401"});
    settle();
    EXPECT_EQ(host->phase(), "Reconnecting");
    EXPECT_EQ(host->detail(),
              "Reconnecting to Tessline. Check this Mac\u2019s internet connection and beta enrollment.");
    EXPECT_FALSE(host->relayReady());
    // The retry is pinned to a hundredth of a second: for a wait of 4, there is no new socket at
    // 3.99 and exactly one at 4.00.
    advance(wait - 0.01);
    EXPECT_EQ(relayAttempts(), attempts);
    advance(0.01);
    EXPECT_EQ(relayAttempts(), attempts + 1);
    EXPECT_EQ(host->phase(), "Connecting");
  }
}

TEST_F(HostRemoteTest, ASessionBringsTheNextWaitBackToOneSecond) {
  store(RemoteCredential{kKey, kBeta, std::nullopt});
  startRemote();
  // After these three failures the next wait would be 8 seconds. The retry one second after the
  // session therefore shows that the session reset the back-off.
  for (double wait : {1.0, 2.0, 4.0}) {
    relay().fail();
    settle();
    advance(wait);
  }
  auto viewer = liveRemoteSession();
  ASSERT_TRUE(viewer);
  ASSERT_TRUE(host->paired());
  const std::size_t attempts = relayAttempts();
  viewer->endStream();  // the viewer leaves
  settle();
  EXPECT_FALSE(host->paired());
  EXPECT_TRUE(host->online());
  EXPECT_FALSE(listener->cancelled()) << "the listener waits for the next viewer";
  EXPECT_EQ(relay().closeCode(), 1001) << "the bridge that served the session closes";
  EXPECT_EQ(host->phase(), "Reconnecting");
  advance(0.99);
  EXPECT_EQ(relayAttempts(), attempts);
  advance(0.01);
  EXPECT_EQ(relayAttempts(), attempts + 1);
}

TEST_F(HostRemoteTest, TheRelayClosingDuringASessionEndsIt) {
  store(RemoteCredential{kKey, kBeta, std::nullopt});
  startRemote();
  auto viewer = liveRemoteSession();
  ASSERT_TRUE(host->paired());
  // Here the relay's end goes first, not the viewer's. The host has to cancel the viewer's
  // connection itself, while sharing stays on for a reconnection.
  relay().fail();
  settle();
  EXPECT_FALSE(host->paired());
  EXPECT_FALSE(host->channel());
  EXPECT_TRUE(viewer->cancelled());
  EXPECT_EQ(host->phase(), "Reconnecting");
  EXPECT_TRUE(host->online());
}

TEST_F(HostRemoteTest, StoppingSharingCancelsAPendingRetryAndOpensNothingAfterwards) {
  store(RemoteCredential{kKey, kBeta, std::nullopt});
  startRemote();
  relay().fail();
  settle();
  const std::size_t attempts = relayAttempts();
  host->goOffline(texts::sharingStopped);
  settle();
  // 120 seconds is far beyond the longest wait of 20, so a retry still pending would have fired by
  // now.
  advance(120);
  EXPECT_EQ(relayAttempts(), attempts);
  EXPECT_EQ(host->phase(), "Offline");
  EXPECT_FALSE(host->relayReady());

  // Stopping while the bridge is open closes it without scheduling a reconnection, and the next
  // run starts again from a 1 s wait.
  startRemote();
  relay().deliverText("ready");
  settle();
  FakeWebSocket& open = relay();
  host->goOffline(texts::sharingStopped);
  settle();
  EXPECT_EQ(open.closeCode(), 1001);
  advance(60);
  // The one extra attempt is the socket this run opened at its start; nothing was added after the
  // stop.
  EXPECT_EQ(relayAttempts(), attempts + 1);
  startRemote();
  relay().fail();
  settle();
  const std::size_t before = relayAttempts();
  // A failure count carried over from the first run would make this the second failure and the
  // wait 2 seconds. A new socket after 1 second shows that each run starts counting afresh.
  advance(1.0);
  EXPECT_EQ(relayAttempts(), before + 1);
}

TEST_F(HostRemoteTest, ForgettingWhileSharingRemotelyStopsTheBridgeAndChangesTheKey) {
  store(RemoteCredential{kKey, kBeta, pairing::textFingerprint(kDevice)});
  startRemote();
  auto viewer = liveRemoteSession();
  ASSERT_TRUE(host->paired());
  FakeWebSocket& open = relay();
  const std::size_t attempts = relayAttempts();
  host->forgetRemoteDevice();
  settle();
  EXPECT_FALSE(host->online());
  EXPECT_EQ(open.closeCode(), 1001);
  // Forgetting replaces the key and clears the device but keeps the beta value, so the new pairing
  // uses the same enrollment with a different key.
  EXPECT_NE(host->remoteCredential()->key, kKey);
  EXPECT_EQ(host->remoteCredential()->beta, kBeta);
  EXPECT_FALSE(host->remoteCredential()->device);
  EXPECT_EQ(host->detail(), "Pellix revoked. Start sharing to pair again.");
  advance(60);
  EXPECT_EQ(relayAttempts(), attempts);

  // The next run pairs anew: its relay tokens come from the new key.
  startRemote();
  // Nothing was stored by the test in between, so this run uses the credential the host made when
  // forgetting. The token must match one derived from that key.
  EXPECT_EQ(relay().request().headers[2].second,
            "Bearer " + pairing::RelayBridge::hostToken(host->remoteCredential()->key));
}

}  // namespace
}  // namespace tessline::host::testing
