// The Apple Account route: the invitation, the device proof, the user's approval and the
// trusted devices.

#include <nlohmann/json.hpp>

#include "host/HostTestFixture.h"
#include "pairing/AccountApproval.h"
#include "pairing/AccountInvite.h"
#include "pairing/DeviceKey.h"
#include "protocol/DeviceProof.h"

namespace tessline::host::testing {
namespace {

using pairing::DeviceKey;

// Drives the host's account route through fakes, with the fixture standing in for the viewer. A
// test starts a run, calls connect to complete a handshake and collect the challenge, signs that
// challenge with proofPayload and sends the result, then answers the approval if one is pending.
// The host's state, the fake connection and the fake stores show the outcome. Both keys are new
// for each test, so device is unknown to the host unless a test seeds or approves its identifier.
class HostAccountTest : public HostTest {
 protected:
  HostAccountTest() : device(*DeviceKey::generate()), stranger(*DeviceKey::generate()) {}

  // Keeps a host that already exists, so a test can call makeHost first or switch a host that has
  // already run on another route. The access is set before listening starts and stays set: a later
  // plain startListening on the same host is an account run too.
  std::shared_ptr<FakeListener> startAccountRun() {
    if (!host) makeHost();
    host->setAccess(Access::account);
    loadSources();
    return startListening();
  }

  // A viewer whose handshake completed, with the challenge it was sent.
  struct Viewer {
    std::shared_ptr<FakeConnection> connection;
    // Stays empty when no readable nonce arrived, so a failed connect shows up as a wrong size or
    // a refused proof.
    Bytes challenge;
  };
  // Checks the challenge with EXPECT because GoogleTest's ASSERT macros need a void function.
  // Every failure path therefore still returns a Viewer, and the guards keep a missing or
  // unreadable message from being dereferenced.
  Viewer connect(FakeListener& listening) {
    auto connection = connectViewer(listening);
    Viewer viewer{connection, {}};
    const auto proofs = received(*connection, MessageKind::proof);
    EXPECT_EQ(proofs.size(), 1u) << "one challenge per connection";
    if (proofs.empty()) return viewer;
    const auto challenge = protocol::DeviceProof::read(proofs.front().payload);
    EXPECT_TRUE(challenge && challenge->nonce && !challenge->publicKey && !challenge->signature && !challenge->name)
        << "the challenge carries the nonce alone";
    if (challenge && challenge->nonce) viewer.challenge = *challenge->nonce;
    return viewer;
  }

  // Builds a proof that the host accepts for this key. The signature covers
  // proofMessage(challenge), not the bare challenge, and is bound to one connection's nonce, so
  // each viewer needs a payload of its own. Passing nullopt leaves the name out.
  Bytes proofPayload(const DeviceKey& key, const Bytes& challenge, std::optional<std::string> name = "Anna\u2019s iPhone") {
    protocol::DeviceProof proof;
    proof.publicKey = key.publicKey();
    proof.signature = key.sign(pairing::proofMessage(challenge));
    proof.name = std::move(name);
    return *proof.write();
  }

  // The state after a viewer has gone: the run is online, with no channel and no pending approval.
  // The detail differs from the Handoff text of a fresh run. It reads the fixture's listener, so a
  // test must store the started run there before calling this.
  void expectOffering() {
    EXPECT_TRUE(host->online());
    EXPECT_FALSE(host->paired());
    EXPECT_FALSE(host->channel());
    EXPECT_EQ(host->phase(), "Ready to pair");
    EXPECT_EQ(host->detail(), "Select this Mac on a device using your Apple Account.");
    EXPECT_FALSE(host->approvalName());
    EXPECT_FALSE(listener->cancelled());
  }

  // The key under which the host lists this device, derived from the public key alone. The name a
  // device sends has no part in it.
  std::string deviceID() const { return pairing::deviceIdentifier(device.publicKey()); }

  DeviceKey device;
  DeviceKey stranger;
};

TEST_F(HostAccountTest, TheRunOffersAnInvitationWithItsServiceAndKey) {
  makeHost();
  // Read before the run starts, so the expiry can be compared exactly: the loop's clock must not
  // move between here and the offer.
  const platform::WallTime started = fakes.loop->wallNow();
  listener = startAccountRun();
  ASSERT_TRUE(listener);
  EXPECT_EQ(listener->parameters().requiredLocalAddress, "192.168.1.20");
  EXPECT_EQ(fakes.advertiser->activeCount(), 1u) << "the viewer finds the service as on Nearby";
  EXPECT_EQ(host->phase(), "Ready to pair");
  EXPECT_EQ(host->detail(), "Open Tessline from Handoff in the iPhone App Switcher or iPad Dock.");
  EXPECT_EQ(host->pairingCode(), "") << "no code is shown";

  const std::optional<std::string> stored = fakes.defaults->text("account.host");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 36u);
  // published() keeps every offer made, while current() is the one that stands now. That is why
  // the count goes from 1 to 2 across a restart although stopping clears current().
  ASSERT_EQ(fakes.handoff->published().size(), 1u);
  const platform::UserActivity activity = *fakes.handoff->current();
  EXPECT_EQ(activity.type, "com.harborlanterns.corvidale.approve");
  EXPECT_EQ(activity.title, "Pair with Studio");
  EXPECT_TRUE(activity.eligibleForHandoff);
  EXPECT_FALSE(activity.eligibleForSearch);
  EXPECT_FALSE(activity.eligibleForPublicIndexing);
  EXPECT_EQ(activity.expires, started + std::chrono::hours(24));
  ASSERT_EQ(activity.userInfo.size(), 1u);
  const auto invite = pairing::AccountInvite::read(activity.userInfo.at("invitation"));
  ASSERT_TRUE(invite);
  EXPECT_EQ(*invite, (pairing::AccountInvite{*stored, "Studio", host->serviceName(), host->key(), activity.expires}));

  // Ready again after a wait: the same offer stands.
  listener->becomeWaiting(Error{"No route."});
  settle();
  listener->becomeReady(kPort);
  settle();
  EXPECT_EQ(fakes.handoff->published().size(), 1u);

  // Stopping invalidates it; the next run offers a new key under the same identifier.
  const std::string firstKey = host->key();
  host->goOffline("Sharing stopped. Your pairing code has expired.");
  settle();
  EXPECT_FALSE(fakes.handoff->current());
  listener = startListening();
  ASSERT_TRUE(listener);
  ASSERT_EQ(fakes.handoff->published().size(), 2u);
  const auto second = pairing::AccountInvite::read(fakes.handoff->current()->userInfo.at("invitation"));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, *stored);
  EXPECT_NE(second->key, firstKey);
}

TEST_F(HostAccountTest, AComputerWithoutANameIsMyMac) {
  fakes.systemInfo->name.reset();
  // A stored identifier must be reused as it is, not replaced by a new one.
  fakes.defaults->seed("account.host", std::string("7D3C2B1A-0000-4000-8000-00000000000F"));
  ASSERT_TRUE(startAccountRun());
  const platform::UserActivity activity = *fakes.handoff->current();
  EXPECT_EQ(activity.title, "Pair with My Mac");
  const auto invite = pairing::AccountInvite::read(activity.userInfo.at("invitation"));
  ASSERT_TRUE(invite);
  EXPECT_EQ(invite->name, "My Mac");
  EXPECT_EQ(invite->id, "7D3C2B1A-0000-4000-8000-00000000000F");
}

TEST_F(HostAccountTest, AnUnknownDeviceIsApprovedOnceAndThenTrusted) {
  listener = startAccountRun();
  ASSERT_TRUE(listener);
  Viewer first = connect(*listener);
  ASSERT_EQ(first.challenge.size(), 32u);
  EXPECT_FALSE(host->paired());
  // Until admission the channel takes proofs alone. Approval widens the set to the session kinds,
  // checked below.
  EXPECT_EQ(host->channel()->allowed(), (protocol::MessageKindSet{MessageKind::proof}));

  send(*first.connection, MessageKind::proof, proofPayload(device, first.challenge));
  EXPECT_FALSE(host->paired());
  EXPECT_EQ(host->approvalName(), "Anna\u2019s iPhone");
  EXPECT_EQ(host->detail(), "Approve this device on the Mac to begin sharing.");
  ASSERT_EQ(fakes.notifications->shown.size(), 1u);
  EXPECT_EQ(fakes.notifications->shown[0],
            (platform::fake::FakeNotifications::Notice{"Tessline", "Approve this device on the Mac to begin sharing."}));
  EXPECT_TRUE(statuses(*first.connection).empty()) << "nothing of the session before approval";

  fakes.defaults->clearWrites();
  host->answerApproval(true);
  settle();
  EXPECT_TRUE(host->paired());
  EXPECT_EQ(host->phase(), "Live session");
  EXPECT_FALSE(host->approvalName());
  EXPECT_EQ(host->trustedDevices(), (Host::TrustedDevices{{deviceID(), "Anna\u2019s iPhone"}}));
  EXPECT_EQ(fakes.defaults->textMap("account.devices"), host->trustedDevices());
  EXPECT_EQ(host->channel()->allowed(), protocol::sessionKinds);
  EXPECT_EQ(statuses(*first.connection).size(), 1u);

  // The viewer leaves but the run goes on, so the same device can return on the same listener.
  first.connection->endStream();
  settle();
  expectOffering();

  // Cleared here so that writes() shows only what the second admission does.
  fakes.defaults->clearWrites();
  Viewer second = connect(*listener);
  // A different name under the same key: the device is recognised by its key, and the name stored
  // at approval is kept.
  send(*second.connection, MessageKind::proof, proofPayload(device, second.challenge, "Another name"));
  EXPECT_TRUE(host->paired()) << "a trusted device is admitted without a prompt";
  EXPECT_FALSE(host->approvalName());
  EXPECT_EQ(fakes.notifications->shown.size(), 1u);
  EXPECT_TRUE(fakes.defaults->writes().empty()) << "the settings are not touched";
  EXPECT_EQ(host->trustedDevices().at(deviceID()), "Anna\u2019s iPhone");
}

TEST_F(HostAccountTest, ADeviceInTheStoredListStartsAtOnce) {
  // Seeded before the host is made, so the trust can only come from the stored list.
  fakes.defaults->seed("account.devices", platform::Defaults::TextMap{{deviceID(), "Work iPad"}});
  listener = startAccountRun();
  ASSERT_TRUE(listener);
  // Starting the run may itself write settings, such as the host identifier, and those writes are
  // not under test.
  fakes.defaults->clearWrites();
  Viewer viewer = connect(*listener);
  send(*viewer.connection, MessageKind::proof, proofPayload(device, viewer.challenge));
  EXPECT_TRUE(host->paired());
  EXPECT_FALSE(host->approvalName());
  EXPECT_TRUE(fakes.notifications->shown.empty());
  EXPECT_TRUE(fakes.defaults->writes().empty());
}

TEST_F(HostAccountTest, EveryFaultyProofClosesTheChannelAndTheRunWaitsForTheNext) {
  struct Case {
    const char* name;
    // A function, because the challenge is known only once that case's viewer has connected.
    std::function<Bytes(const Bytes& challenge)> payload;
  };
  // Apart from the first, each case starts from a valid proof and changes one thing, so nothing
  // else can explain the refusal.
  const Case cases[] = {
      {"not JSON", [](const Bytes&) { return toBytes("{"); }},
      {"no public key",
       [this](const Bytes& c) {
         auto proof = *protocol::DeviceProof::read(proofPayload(device, c));
         proof.publicKey.reset();
         return *proof.write();
       }},
      {"signed by another key",
       [this](const Bytes& c) {
         auto proof = *protocol::DeviceProof::read(proofPayload(stranger, c));
         // The signature is sound but belongs to the stranger's key, so claiming the device's
         // public key must fail.
         proof.publicKey = device.publicKey();
         return *proof.write();
       }},
      {"the challenge signed without the label",
       [this](const Bytes& c) {
         auto proof = *protocol::DeviceProof::read(proofPayload(device, c));
         // Signs the raw nonce instead of proofMessage(c), with the right key.
         proof.signature = device.sign(c);
         return *proof.write();
       }},
      {"a 64-byte key",
       [this](const Bytes& c) {
         auto proof = *protocol::DeviceProof::read(proofPayload(device, c));
         // Drops the leading format byte and leaves the coordinates as they were.
         proof.publicKey = Bytes(proof.publicKey->begin() + 1, proof.publicKey->end());
         return *proof.write();
       }},
      {"a hybrid key",
       [this](const Bytes& c) {
         // The hybrid point format marks the parity of the last byte in its prefix: a key ending
         // in 0x35 gets 0x07, one ending in 0x34 gets 0x06. The point itself is unchanged, so only
         // a check of the prefix can refuse it.
         auto proof = *protocol::DeviceProof::read(proofPayload(device, c));
         (*proof.publicKey)[0] = static_cast<std::uint8_t>(0x06 | (proof.publicKey->back() & 1));
         return *proof.write();
       }},
  };
  listener = startAccountRun();
  ASSERT_TRUE(listener);
  // All cases share one run, so each pass also shows that the refusal before it left the listener
  // usable.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Viewer viewer = connect(*listener);
    send(*viewer.connection, MessageKind::proof, c.payload(viewer.challenge));
    EXPECT_TRUE(viewer.connection->cancelled());
    expectOffering();
    EXPECT_TRUE(fakes.notifications->shown.empty());
  }
  // The run is still good for a proper proof.
  Viewer viewer = connect(*listener);
  send(*viewer.connection, MessageKind::proof, proofPayload(device, viewer.challenge));
  EXPECT_TRUE(host->approvalName());
}

TEST_F(HostAccountTest, ASecondProofAfterAValidOneClosesTheChannel) {
  listener = startAccountRun();
  ASSERT_TRUE(listener);
  Viewer viewer = connect(*listener);
  send(*viewer.connection, MessageKind::proof, proofPayload(device, viewer.challenge));
  ASSERT_TRUE(host->approvalName());
  // The same valid payload again, so being second is the only thing wrong with it. The pending
  // approval goes with the channel.
  send(*viewer.connection, MessageKind::proof, proofPayload(device, viewer.challenge));
  EXPECT_TRUE(viewer.connection->cancelled());
  expectOffering();
}

TEST_F(HostAccountTest, AnyOtherMessageBeforeAdmissionClosesTheChannel) {
  listener = startAccountRun();
  ASSERT_TRUE(listener);
  Viewer viewer = connect(*listener);
  send(*viewer.connection, MessageKind::next);
  EXPECT_TRUE(viewer.connection->cancelled());
  expectOffering();
}

TEST_F(HostAccountTest, SixtySecondsWithoutASessionCloseTheChannel) {
  struct Case {
    const char* name;
    bool proves;  // the device proves itself and then waits for approval
  };
  // Both cases use the same run. The device is never approved, so in the second case it still has
  // to wait.
  for (const Case c : {Case{"no proof", false}, Case{"no answer to the approval", true}}) {
    SCOPED_TRACE(c.name);
    if (!listener) listener = startAccountRun();
    ASSERT_TRUE(listener);
    Viewer viewer = connect(*listener);
    if (c.proves) send(*viewer.connection, MessageKind::proof, proofPayload(device, viewer.challenge));
    // Stops one second short of the limit: still open at 59, closed at 60. A valid proof does not
    // lift the limit while the approval is unanswered.
    advance(59.0);
    EXPECT_FALSE(viewer.connection->cancelled());
    advance(1.0);
    EXPECT_TRUE(viewer.connection->cancelled());
    expectOffering();
  }
}

// The first viewer connects at 0 s and leaves at 30 s, when the second connects. At 60 s the first
// one's limit falls due and must not touch the second, whose own limit is at 90 s. The last step
// runs to 120 s, past that limit, with the session live.
TEST_F(HostAccountTest, TheChecksOfAnEarlierViewerLeaveALaterOneAlone) {
  listener = startAccountRun();
  ASSERT_TRUE(listener);
  Viewer first = connect(*listener);
  advance(30.0);
  first.connection->endStream();
  settle();
  Viewer second = connect(*listener);
  advance(30.0);  // the first viewer's limit
  EXPECT_FALSE(second.connection->cancelled());
  send(*second.connection, MessageKind::proof, proofPayload(device, second.challenge));
  host->answerApproval(true);
  settle();
  advance(60.0);
  EXPECT_TRUE(host->paired()) << "a live session is not timed out";
}

TEST_F(HostAccountTest, ASixtyCharacterNameIsAskedAboutAndKeptAsItsFirstFortyEight) {
  std::string sixty;
  // Alternates one-byte "x" with two-byte "é", so characters and bytes differ: 60 characters take
  // 90 bytes in UTF-8. The first 48 are 24 pairs of 3 bytes, 72 bytes in all; a cut at 48 bytes
  // would keep only 32 characters.
  for (int i = 0; i < 60; ++i) sixty += i % 2 ? "\u00E9" : "x";
  listener = startAccountRun();
  ASSERT_TRUE(listener);
  Viewer viewer = connect(*listener);
  send(*viewer.connection, MessageKind::proof, proofPayload(device, viewer.challenge, sixty));
  ASSERT_TRUE(host->approvalName());
  EXPECT_EQ(*host->approvalName(), sixty.substr(0, 24 * 3));  // 24 × "x" + 24 × "é"
  host->answerApproval(true);
  settle();
  EXPECT_EQ(host->trustedDevices().at(deviceID()), sixty.substr(0, 72));
}

TEST_F(HostAccountTest, ADeviceWithoutANameIsAnAppleDevice) {
  listener = startAccountRun();
  ASSERT_TRUE(listener);
  Viewer viewer = connect(*listener);
  send(*viewer.connection, MessageKind::proof, proofPayload(device, viewer.challenge, std::nullopt));
  EXPECT_EQ(host->approvalName(), "Apple device");
}

TEST_F(HostAccountTest, DenyClosesTheWaitingChannelAndDoesNothingWithoutARequest) {
  listener = startAccountRun();
  ASSERT_TRUE(listener);
  host->answerApproval(false);  // nothing pending, no channel
  // Approving with nothing pending must not trust anyone, which the empty list below confirms.
  host->answerApproval(true);
  settle();
  EXPECT_EQ(host->phase(), "Ready to pair");
  EXPECT_TRUE(host->trustedDevices().empty());

  Viewer viewer = connect(*listener);
  // A connected viewer that has not proved itself is not a request, so a denial leaves its channel
  // open.
  host->answerApproval(false);  // a channel, but no request yet
  settle();
  EXPECT_FALSE(viewer.connection->cancelled());

  send(*viewer.connection, MessageKind::proof, proofPayload(device, viewer.challenge));
  host->answerApproval(false);
  settle();
  EXPECT_TRUE(viewer.connection->cancelled());
  expectOffering();
  EXPECT_TRUE(host->trustedDevices().empty());
  host->answerApproval(false);  // after the channel has gone
  // A late approval must not revive the denied request or add its device to the list.
  host->answerApproval(true);
  settle();
  expectOffering();
  EXPECT_TRUE(host->trustedDevices().empty());
}

TEST_F(HostAccountTest, ForgettingADeviceStopsOnlyAnAccountRun) {
  const Host::TrustedDevices both{{deviceID(), "Anna\u2019s iPhone"}, {"other", "iPad"}};
  fakes.defaults->seed("account.devices", both);

  // Sharing on another route: the device only leaves the list.
  makeHost();
  loadSources();
  listener = startListening();  // Nearby
  ASSERT_TRUE(listener);
  host->forgetDevice(deviceID());
  settle();
  EXPECT_TRUE(host->online());
  EXPECT_EQ(host->trustedDevices(), (Host::TrustedDevices{{"other", "iPad"}}));
  EXPECT_EQ(fakes.defaults->textMap("account.devices"), host->trustedDevices());
  host->forgetDevice("unknown");
  EXPECT_EQ(host->trustedDevices(), (Host::TrustedDevices{{"other", "iPad"}}));
  // Ends the first run so that startAccountRun can switch the same host to the account route.
  host->goOffline("Sharing stopped. Your pairing code has expired.");
  settle();

  // On the account route any forget stops sharing.
  listener = startAccountRun();
  ASSERT_TRUE(listener);
  // The identifier is not in the list, yet the run stops and its Handoff offer is withdrawn.
  host->forgetDevice("unknown");
  settle();
  EXPECT_FALSE(host->online());
  EXPECT_EQ(host->detail(), "Device removed. Start a new session to share again.");
  EXPECT_FALSE(fakes.handoff->current());
}

}  // namespace
}  // namespace tessline::host::testing
