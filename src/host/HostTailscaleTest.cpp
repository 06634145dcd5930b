// The Tailscale route: the eight-hour pass, reconnecting under it, and its end.

#include <chrono>

#include "host/HostTestFixture.h"

namespace tessline::host::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTailscaleAddress = "100.101.102.103";

// Gives the fake network a Tailscale address before a test makes its host, so the route has
// something to listen on.
class HostTailscaleTest : public HostTest {
 protected:
  HostTailscaleTest() { fakes.networkState->addAddress("tailscale0", kTailscaleAddress, true, true); }

  // Sharing on the Tailscale route with the listener ready and its pass made.
  std::shared_ptr<FakeListener> startWithPass() {
    // The route has to be set before the start, because it decides which address the listener asks
    // for and whether a pass is made.
    makeHost();
    host->setAccess(Access::tailscale);
    loadSources();
    return startListening();
  }

  std::int64_t expiresAt() const { return host->awayPass()->expires.time_since_epoch().count(); }
  // Rounds down to whole seconds, the unit in which the pass and its code carry the end.
  std::int64_t wallSeconds() const {
    return std::chrono::floor<std::chrono::seconds>(fakes.loop->wallNow()).time_since_epoch().count();
  }
};

TEST_F(HostTailscaleTest, ListensOnTheTailscaleAddressWithKeepAliveAndShowsThePass) {
  makeHost();
  host->setAccess(Access::tailscale);
  loadSources();
  // Taken before the start, because the end of the pass is counted from there: eight hours are 8 *
  // 3600 = 28800 seconds.
  const std::int64_t started = wallSeconds();
  host->startSharing();
  settle();
  auto listening = fakes.network->lastListener();
  ASSERT_TRUE(listening);
  EXPECT_EQ(listening->parameters().requiredLocalAddress, kTailscaleAddress);
  EXPECT_EQ(listening->parameters().keepAlive, (platform::KeepAlive{10s, 3s, 3}));
  EXPECT_FALSE(listening->parameters().prohibitCellular);
  // While the listener is not ready its port is not known, so there is neither a pass nor a code
  // to show.
  EXPECT_FALSE(host->awayPass());
  EXPECT_EQ(host->pairingCode(), "");

  advance(5.0);  // the listener takes a while; the pass still ends eight hours after the start
  listening->becomeReady(kPort);
  settle();
  ASSERT_TRUE(host->awayPass());
  // The five seconds of waiting must not show up here. An end counted from the moment the listener
  // is ready would be started + 28805.
  EXPECT_EQ(*host->awayPass(), (pairing::AwayInvite{kTailscaleAddress, kPort, host->key(),
                                                     std::chrono::sys_seconds(std::chrono::seconds(started + 28800))}));
  EXPECT_EQ(host->pairingCode(), "corvidale://away?host=100.101.102.103&port=49152&key=" + host->key() +
                                     "&expires=" + std::to_string(started + 28800));
  EXPECT_EQ(host->phase(), "Ready to pair");
  EXPECT_EQ(host->detail(), "Scan this code in Tessline on your iPhone.");
  EXPECT_TRUE(fakes.advertiser->advertisements.empty()) << "no service is advertised";
}

TEST_F(HostTailscaleTest, AViewerLeavesAndComesBackWithTheSamePass) {
  auto listening = startWithPass();
  ASSERT_TRUE(listening);
  // Copied now, so that the values after the reconnect are compared with the ones from before it.
  const pairing::AwayInvite pass = *host->awayPass();
  const std::string key = host->key();

  auto first = connectViewer(*listening);
  EXPECT_EQ(host->phase(), "Live session");
  const protocol::Uuid firstSession = host->generation();
  // The viewer closes the stream itself. On this route that ends the session but not the run, so
  // the host goes back to waiting.
  first->endStream();
  settle();
  EXPECT_EQ(host->phase(), "Tailscale ready");
  EXPECT_EQ(host->detail(), "Reconnect from Tessline on your iPhone while the Tailscale pass is active.");
  EXPECT_TRUE(host->online());
  EXPECT_FALSE(host->paired());
  EXPECT_FALSE(listening->cancelled());
  // Each session gets an identifier of its own, while the key, the pass and the code stay, so the
  // phone can come back without scanning again.
  EXPECT_NE(host->generation(), firstSession);
  EXPECT_EQ(host->key(), key);
  EXPECT_EQ(host->awayPass(), pass);
  EXPECT_EQ(host->pairingCode(), pass.url());

  // One hour is well inside the eight, so the old pass still admits the viewer.
  advance(3600.0);
  auto second = connectViewer(*listening);
  EXPECT_EQ(host->phase(), "Live session");
  EXPECT_TRUE(host->paired());
  EXPECT_EQ(fakes.network->listenerRequests().size(), 1u) << "the same listener serves both";
  EXPECT_EQ(statuses(*second).size(), 1u);
}

TEST_F(HostTailscaleTest, ThePassEndsSharingAfterEightHours) {
  auto listening = startWithPass();
  ASSERT_TRUE(listening);
  auto viewer = connectViewer(*listening);
  // One second short of 28800 the session still runs, and the next second ends it. The two steps
  // pin the end to the second.
  advance(28799.0);
  EXPECT_TRUE(host->paired());
  advance(1.0);
  EXPECT_EQ(host->phase(), "Offline");
  EXPECT_EQ(host->detail(), "Your eight-hour Tailscale pass expired. Start sharing for a new pass.");
  EXPECT_EQ(host->stopReason(), Host::StopReason::passExpired);
  EXPECT_FALSE(host->awayPass());
  EXPECT_TRUE(viewer->cancelled());
  EXPECT_TRUE(listening->cancelled());
  EXPECT_EQ(host->pairingCode(), "");
}

TEST_F(HostTailscaleTest, ASecondReadyKeepsThePassAndItsEnd) {
  auto listening = startWithPass();
  ASSERT_TRUE(listening);
  const pairing::AwayInvite pass = *host->awayPass();
  advance(600.0);
  listening->becomeWaiting(Error{"The network is down."});
  settle();
  // A different port makes a wrongly renewed pass show up in the comparison below. The pass that
  // was handed out keeps the first port.
  listening->becomeReady(kPort + 1);
  settle();
  EXPECT_EQ(host->awayPass(), pass) << "neither the port nor the end moves";
  EXPECT_EQ(host->phase(), "Ready to pair");
  // 600 seconds are already used, so 28200 remain. An end counted anew from the second ready would
  // leave the host still sharing at this point.
  advance(28800.0 - 600.0);
  EXPECT_EQ(host->detail(), "Your eight-hour Tailscale pass expired. Start sharing for a new pass.");
}

TEST_F(HostTailscaleTest, AnEarlierRunsExpiryDoesNothingToALaterRun) {
  ASSERT_TRUE(startWithPass());
  host->goOffline("Sharing stopped. Your pairing code has expired.");
  settle();
  // The hour between the runs keeps their ends apart. Measured from the first start, the first
  // pass ends at 28800 seconds and the second at 32400.
  advance(3600.0);
  auto second = startListening();
  ASSERT_TRUE(second);
  // This brings the time to 3600 + 25200 = 28800. A timer left over from the first run would take
  // the second one offline here.
  advance(28800.0 - 3600.0);  // the first run's end
  EXPECT_TRUE(host->online());
  EXPECT_EQ(host->phase(), "Ready to pair");
  // Another hour reaches 32400, the second run's own end, which shows that the later run does have
  // a working expiry.
  advance(3600.0);
  EXPECT_EQ(host->detail(), "Your eight-hour Tailscale pass expired. Start sharing for a new pass.");
}

// Three ways in which the listener becomes ready but no pass can be made. The run then has to end
// with its own message instead of staying online without a code.
TEST_F(HostTailscaleTest, NoPassStopsSharing) {
  struct Case {
    const char* name;
    double waitBeforeReady;     // seconds the listener takes to become ready
    double clockShift;          // the calendar clock set by this many seconds meanwhile
    std::uint16_t port;
  };
  // The middle row lies one second beyond the limit: 121 seconds back, where two minutes are 120.
  const Case cases[] = {
      {"the end passed while the listener waited", 28800.0, 0.0, kPort},
      {"the clock moved back by more than two minutes", 0.0, -121.0, kPort},
      {"no port", 0.0, 0.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one host, made in the first round. Each round leaves it offline, so the next
    // can start from there, and a refused pass must not spoil the following start.
    if (!host) makeHost();
    host->setAccess(Access::tailscale);
    loadSources();
    host->startSharing();
    settle();
    auto listening = fakes.network->lastListener();
    ASSERT_TRUE(listening);
    advance(c.waitBeforeReady);
    // Moves only the calendar clock. The time that drives the timers goes forward through advance,
    // so the two can be set apart here.
    fakes.loop->shiftWallClock(platform::seconds(c.clockShift));
    listening->becomeReady(c.port);
    settle();
    EXPECT_EQ(host->phase(), "Offline");
    EXPECT_EQ(host->detail(), "Couldn\u2019t create a Tailscale pass. Check the connection and start sharing again.");
    EXPECT_TRUE(listening->cancelled());
    EXPECT_FALSE(host->awayPass());
  }
}

TEST_F(HostTailscaleTest, AClockPastThePassRefusesNewViewersAndEndsTheRunWhenTheViewerLeaves) {
  auto listening = startWithPass();
  ASSERT_TRUE(listening);
  auto viewer = connectViewer(*listening);
  // Nine hours on the calendar pass the end of the pass while the expiry timer, which follows the
  // other clock, has not fired. The viewer already connected stays until it leaves.
  fakes.loop->shiftWallClock(platform::seconds(9 * 3600.0));  // the calendar passes the end first
  EXPECT_FALSE(host->acceptingViewers());
  viewer->endStream();
  settle();
  // With the pass still valid the host would now wait under "Tailscale ready". Since nobody could
  // be let in any more, the run ends instead.
  EXPECT_EQ(host->phase(), "Offline");
  EXPECT_EQ(host->detail(), "The viewer disconnected. Start sharing for a fresh pairing code.");
}

TEST_F(HostTailscaleTest, AConnectionAfterThePassEndedIsCancelled) {
  auto listening = startWithPass();
  ASSERT_TRUE(listening);
  // The shift is the full length of the pass and not a second more, so reaching the end already
  // counts as ended.
  fakes.loop->shiftWallClock(platform::seconds(28800.0));
  auto late = listening->accept("100.64.0.9");
  settle();
  // The connection is cancelled at once and does not show up among the pending ones, so it has no
  // chance to pair.
  EXPECT_TRUE(late->cancelled());
  EXPECT_EQ(host->pendingCount(), 0u);
  EXPECT_FALSE(host->paired());
}

}  // namespace
}  // namespace tessline::host::testing
