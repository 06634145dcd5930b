/*
 * Checks how the primary network is chosen from a faked pair of IPv4 and IPv6 services, how its
 * signature is derived, when two networks compare equal, and which interface names count as
 * tunnels. The service builder supplies complete entries, and each test then spoils or removes one
 * part to see what takes its place. No real interface is read, so the results don't depend on the
 * machine.
 */
#include "pairing/SharingNetwork.h"

#include <gtest/gtest.h>

#include "platform/fake/FakeNetworkState.h"

namespace tessline::pairing {
namespace {

using platform::NetworkState;
using platform::fake::FakeNetworkState;

// An empty address list still yields the non-empty identifier "service-", so the case without
// addresses fails for that reason alone and not for a missing service.
NetworkState::PrimaryService service(std::string interface, std::vector<std::string> addresses,
                                     std::optional<std::string> signature = "sig",
                                     std::optional<std::string> router = "192.168.1.1") {
  // Braced initialisers run in the order written, so serviceID reads the first address before the
  // list is moved from.
  return {.interface = std::move(interface),
          .serviceID = "service-" + (addresses.empty() ? std::string() : addresses.front()),
          .addresses = std::move(addresses),
          .networkSignature = std::move(signature),
          .router = std::move(router)};
}

TEST(SharingNetwork, PrefersIPv4AndGivesWayOnTunnelsAndGaps) {
  struct Case {
    const char* name;
    std::optional<NetworkState::PrimaryService> ipv4, ipv6;
    std::optional<SharingNetwork> expected;
  };
  auto v4 = service("wlan0", {"192.168.1.20", "192.168.1.21"});
  auto v6 = service("wlan0", {"2001:db8::20"}, "sig6");
  auto noService = v4;
  noService.serviceID.clear();
  auto noInterface = v4;
  noInterface.interface.clear();
  // The IPv6 entry has its own signature, "sig6", so an expected value also shows that address and
  // signature come from the same family.
  const Case cases[] = {
      {"IPv4 first address", v4, v6, SharingNetwork{"wlan0", "192.168.1.20", "sig"}},
      {"no IPv4", std::nullopt, v6, SharingNetwork{"wlan0", "2001:db8::20", "sig6"}},
      {"IPv4 on utun", service("utun3", {"10.0.0.2"}), v6, SharingNetwork{"wlan0", "2001:db8::20", "sig6"}},
      {"IPv4 on tun", service("tun0", {"10.8.0.2"}), v6, SharingNetwork{"wlan0", "2001:db8::20", "sig6"}},
      {"IPv4 on WireGuard", service("wg0", {"10.9.0.2"}), v6, SharingNetwork{"wlan0", "2001:db8::20", "sig6"}},
      {"IPv4 on Tailscale", service("tailscale0", {"100.64.0.1"}), v6,
       SharingNetwork{"wlan0", "2001:db8::20", "sig6"}},
      {"IPv4 without addresses", service("eth0", {}), v6, SharingNetwork{"wlan0", "2001:db8::20", "sig6"}},
      {"IPv4 without service", noService, v6, SharingNetwork{"wlan0", "2001:db8::20", "sig6"}},
      {"IPv4 without interface", noInterface, v6, SharingNetwork{"wlan0", "2001:db8::20", "sig6"}},
      {"both on tunnels", service("utun3", {"10.0.0.2"}), service("utun3", {"fd00::2"}), std::nullopt},
      {"no default route", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeNetworkState state;
    state.ipv4 = c.ipv4;
    state.ipv6 = c.ipv6;
    EXPECT_EQ(SharingNetwork::current(state), c.expected) << c.name;
  }
}

TEST(SharingNetwork, SignatureFallsBackToRouterThenService) {
  FakeNetworkState state;
  state.ipv4 = service("eth0", {"10.0.0.5"}, "nm-uuid", "10.0.0.1");
  EXPECT_EQ(SharingNetwork::current(state)->signature, "nm-uuid");
  state.ipv4->networkSignature.reset();
  EXPECT_EQ(SharingNetwork::current(state)->signature, "10.0.0.1");
  state.ipv4->router.reset();
  EXPECT_EQ(SharingNetwork::current(state)->signature, "service-10.0.0.5");
}

TEST(SharingNetwork, EqualOnlyWhenAllThreeFieldsAre) {
  const SharingNetwork base{"wlan0", "192.168.1.20", "home"};
  // The extra parentheses keep the macro from splitting the braced commas into separate arguments.
  EXPECT_EQ(base, (SharingNetwork{"wlan0", "192.168.1.20", "home"}));
  EXPECT_NE(base, (SharingNetwork{"eth0", "192.168.1.20", "home"}));
  EXPECT_NE(base, (SharingNetwork{"wlan0", "192.168.1.21", "home"}));
  EXPECT_NE(base, (SharingNetwork{"wlan0", "192.168.1.20", "cafe"}));
}

TEST(IsTunnelInterface, RecognisesVpnAndTailscaleNames) {
  // "wg-office" shows that more than digits may follow the prefix.
  for (const char* name : {"utun0", "utun12", "tun0", "tailscale0", "wg0", "wg-office"})
    EXPECT_TRUE(isTunnelInterface(name)) << name;
  // Near misses such as "wwan0" and "usb0" share only a first letter with a tunnel prefix.
  for (const char* name : {"en0", "eth0", "wlan0", "wlp2s0", "enp0s31f6", "wwan0", "usb0", "bridge0", ""})
    EXPECT_FALSE(isTunnelInterface(name)) << name;
}

}  // namespace
}  // namespace tessline::pairing
