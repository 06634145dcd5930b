/*
 * Drives the network watch with a fake loop and a fake network, and checks when it reports, with
 * which text, and when it stays silent. Tests capture the network first, then change the fake
 * state, then advance the loop so that the next one-second tick can notice. Reports made through
 * the fixture's start() land in the shared Owner, which the callbacks reach only through a weak
 * pointer.
 */
#include "pairing/NetworkWatch.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/fake/FakeLoop.h"
#include "platform/fake/FakeNetworkState.h"

namespace tessline::pairing {
namespace {

using platform::fake::FakeLoop;
using platform::fake::FakeNetworkState;

// Stands in for the host: the watch's callbacks hold it weakly, as the host's do.
struct Owner {
  bool listenerCurrent = true;
  // The reported texts in order. Each is copied into a string, as the callback only receives a
  // view.
  std::vector<std::string> stops;
};

// A machine on which all three routes are available at once: a primary Wi-Fi network, a phone
// hotspot and Tailscale. Each test picks the route to watch by the field it sets in
// CapturedNetwork.
class NetworkWatchTest : public ::testing::Test {
 protected:
  NetworkWatchTest() {
    state.ipv4 = platform::NetworkState::PrimaryService{
        .interface = "wlan0", .serviceID = "wlan0 via 192.168.1.1", .addresses = {"192.168.1.20"},
        .networkSignature = std::nullopt, .router = "192.168.1.1"};
    state.hotspots = {"eth1"};
    // The order matters, because tests reach these entries by index: 0 is the hotspot address, 1
    // the Tailscale IPv4 address and 2 the Tailscale IPv6 address.
    state.addAddress("eth1", "172.20.10.2");
    state.addAddress("tailscale0", "100.64.0.1", true, true);
    state.addAddress("tailscale0", "fd7a:115c:a1e0::1", true, true);
  }

  platform::TaskHandle start(CapturedNetwork captured) {
    std::weak_ptr<Owner> weak = owner;
    return startNetworkWatch(
        loop, state, std::move(captured),
        [weak] {
          // Once the owner is destroyed lock() gives an empty pointer, so the answer is false and
          // the tick ends before it reads the network.
          auto strong = weak.lock();
          return strong && strong->listenerCurrent;
        },
        [weak](std::string_view detail) {
          if (auto strong = weak.lock()) strong->stops.emplace_back(detail);
        });
  }

  // Reads the state at the time of the call, so it must run before the test changes the network.
  // That read is the 1 in the tests that count primaryServiceReads.
  CapturedNetwork capturedNearby() { return {.sharingNetwork = SharingNetwork::current(state)}; }

  FakeLoop loop;
  FakeNetworkState state;
  std::shared_ptr<Owner> owner = std::make_shared<Owner>();
};

TEST_F(NetworkWatchTest, QuietWhileTheNetworkStaysTheSame) {
  auto watch = start(capturedNearby());
  loop.advance(30.0);
  EXPECT_TRUE(owner->stops.empty());
  EXPECT_TRUE(watch.active());
  EXPECT_EQ(state.primaryServiceReads, 1 + 30);  // the capture, then once a second (IPv4 answers)
}

TEST_F(NetworkWatchTest, SameAddressOnAnotherNetworkStopsWithinASecondAndOnce) {
  auto watch = start(capturedNearby());
  loop.advance(2.2);
  state.ipv4->router = "192.168.1.254";  // another Wi-Fi handing out the same address
  // 2.2 s and 0.7 s make 2.9 s: the ticks at 1 s and 2 s saw the old router and the next is still
  // to come, so nothing may be reported yet.
  loop.advance(0.7);
  EXPECT_TRUE(owner->stops.empty());
  loop.advance(0.1);  // the tick at 3 s
  EXPECT_EQ(owner->stops, std::vector<std::string>{std::string(texts::localNetworkChanged)});
  EXPECT_FALSE(watch.active());
  // The network still differs, so a watch that had not cancelled itself would report ten more
  // times here.
  loop.advance(10.0);
  EXPECT_EQ(owner->stops.size(), 1u);
}

TEST_F(NetworkWatchTest, EveryFieldOfThePrimaryNetworkCounts) {
  struct Case {
    const char* name;
    void (*change)(FakeNetworkState&);
  };
  const Case cases[] = {
      {"address", [](FakeNetworkState& s) { s.ipv4->addresses = {"192.168.1.21"}; }},
      {"interface", [](FakeNetworkState& s) { s.ipv4->interface = "eth0"; }},
      {"signature", [](FakeNetworkState& s) { s.ipv4->networkSignature = "nm-other"; }},
      {"network gone", [](FakeNetworkState& s) { s.ipv4.reset(); }},
      {"now a tunnel", [](FakeNetworkState& s) { s.ipv4->interface = "utun4"; }},
  };
  for (const auto& c : cases) {
    FakeLoop caseLoop;
    // Each row changes its own copy, so exactly one thing differs from the captured network and
    // the fixture's state stays as it was.
    FakeNetworkState caseState = state;
    auto caseOwner = std::make_shared<Owner>();
    auto watch = startNetworkWatch(
        caseLoop, caseState, {.sharingNetwork = SharingNetwork::current(caseState)},
        [] { return true; }, [&](std::string_view detail) { caseOwner->stops.emplace_back(detail); });
    caseLoop.advance(1.0);
    c.change(caseState);
    caseLoop.advance(1.0);
    EXPECT_EQ(caseOwner->stops, std::vector<std::string>{std::string(texts::localNetworkChanged)}) << c.name;
  }
}

TEST_F(NetworkWatchTest, UsbAddressGoneOrChangedStops) {
  // Only the USB field is set, so the primary network and the Tailscale addresses are not
  // compared.
  auto watch = start({.usbAddress = "172.20.10.2"});
  loop.advance(3.0);
  EXPECT_TRUE(owner->stops.empty());
  state.hotspots.clear();  // cable unplugged
  loop.advance(1.0);
  EXPECT_EQ(owner->stops, std::vector<std::string>{std::string(texts::usbNetworkDisconnected)});

  owner->stops.clear();
  state.hotspots = {"eth1"};
  state.addresses.front().address = "172.20.10.3";
  // The first watch cancelled itself when it reported, so the second half needs a new one. It
  // still expects the old address while the hotspot now has another.
  auto again = start({.usbAddress = "172.20.10.2"});
  loop.advance(1.0);
  EXPECT_EQ(owner->stops, std::vector<std::string>{std::string(texts::usbNetworkDisconnected)});
}

TEST_F(NetworkWatchTest, TailscaleStopsOnlyWhenTheChosenAddressLeaves) {
  auto watch = start({.tailscaleAddress = "100.64.0.1"});
  state.addresses.erase(state.addresses.begin() + 2);  // the IPv6 address goes: not ours
  state.addAddress("tailscale0", "100.64.0.7", true, true);
  loop.advance(3.0);
  EXPECT_TRUE(owner->stops.empty());
  state.addresses[1].up = false;
  loop.advance(1.0);
  EXPECT_EQ(owner->stops, std::vector<std::string>{std::string(texts::tailscaleChanged)});
}

TEST_F(NetworkWatchTest, DoesNothingOnceTheOwnerOrItsListenerIsGone) {
  auto watch = start(capturedNearby());
  owner->listenerCurrent = false;  // another run's listener replaced ours
  state.ipv4.reset();
  loop.advance(3.0);
  EXPECT_TRUE(owner->stops.empty());
  EXPECT_EQ(state.primaryServiceReads, 1);  // only the capture above read the network

  // The listener counts as current again, so from here on only the destroyed owner can keep the
  // watch quiet.
  owner->listenerCurrent = true;
  std::weak_ptr<Owner> weak = owner;
  owner.reset();
  loop.advance(3.0);
  // Shows that the running watch did not keep the owner alive.
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(state.primaryServiceReads, 1);
}

TEST_F(NetworkWatchTest, CancelledWatchNeverReports) {
  auto watch = start(capturedNearby());
  loop.advance(1.5);
  watch.cancel();
  state.ipv4.reset();
  loop.advance(5.0);
  EXPECT_TRUE(owner->stops.empty());
  // Cancelling must also remove the timer from the loop, not merely silence it.
  EXPECT_EQ(loop.pendingCount(), 0u);
}

}  // namespace
}  // namespace tessline::pairing
