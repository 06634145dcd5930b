/*
 * Pins down which address texts count as Tailscale or private ones, and which address is picked
 * for the Tailscale and USB routes. The first tests pass literal and random texts straight to the
 * text functions, while the later ones fill a FakeNetworkState and compare what the selection
 * functions return for it. The random test takes its expected values from the C library instead of
 * working them out itself. No state is shared between tests, and the order in which a test adds
 * addresses stands for the system's order.
 */
#include "pairing/NetworkEnvironment.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "platform/fake/FakeNetworkState.h"

namespace tessline::pairing {
namespace {

using platform::fake::FakeNetworkState;

// One row of the table: the text to read and the result it must give. Accepted rows hold the
// canonical spelling, which may differ from the input; nullopt means the text must be refused.
struct TailscaleCase {
  const char* text;
  std::optional<std::string> canonical;
};

TEST(TailscaleAddress, AcceptsOnlyTheTailscaleRangesInCanonicalForm) {
  // A /10 fixes the top two bits of the second byte, so it runs from 64 to 127 and both 100.63 and
  // 100.128 fall outside. In the row with an embedded IPv4 tail, 100.64 is 0x64 0x40 and 0.1 is
  // 0x00 0x01, which gives the groups 6440 and 1.
  const TailscaleCase cases[] = {
      // IPv4: 100.64.0.0/10, edges on both sides.
      {"100.64.0.1", "100.64.0.1"},
      {"100.64.0.0", "100.64.0.0"},
      {"100.127.255.254", "100.127.255.254"},
      {"100.63.255.255", std::nullopt},
      {"100.128.0.1", std::nullopt},
      {"101.64.0.1", std::nullopt},
      {"10.64.0.1", std::nullopt},
      // Malformed dotted decimal.
      {"100.64.0", std::nullopt},
      {"100.64.0.1.2", std::nullopt},
      {"100.64.0.256", std::nullopt},
      {"100.64.0.01", std::nullopt},
      {"100.64..1", std::nullopt},
      {" 100.64.0.1", std::nullopt},
      {"100.64.0.1%tailscale0", std::nullopt},
      {"", std::nullopt},
      // IPv6: fd7a:115c:a1e0::/48, compressed lower-case output.
      {"fd7a:115c:a1e0::1", "fd7a:115c:a1e0::1"},
      {"FD7A:115C:A1E0:0000:0000:0000:0000:0001", "fd7a:115c:a1e0::1"},
      {"fd7a:115c:a1e0:ab12:4843:cd96:6258:b240", "fd7a:115c:a1e0:ab12:4843:cd96:6258:b240"},
      {"fd7a:115c:a1e0:0:0:0:0:0", "fd7a:115c:a1e0::"},
      {"fd7a:115c:a1e0:1:0:1:0:0", "fd7a:115c:a1e0:1:0:1::"},
      {"fd7a:115c:a1e0:0:1:0:0:1", "fd7a:115c:a1e0:0:1::1"},
      {"fd7a:115c:a1e0:0:0:1:0:0", "fd7a:115c:a1e0::1:0:0"},  // first of two equal runs
      {"fd7a:115c:a1e0:1:2:0:3:4", "fd7a:115c:a1e0:1:2:0:3:4"},  // a single zero stays
      {"fd7a:115c:a1e0:00ab::", "fd7a:115c:a1e0:ab::"},
      {"fd7a:115c:a1e0::100.64.0.1", "fd7a:115c:a1e0::6440:1"},
      {"fd7a:115c:a1e0::1%utun4", std::nullopt},
      {"fd7a:115c:a1e0::1%", std::nullopt},
      {"fd7a:115c:a1e1::1", std::nullopt},
      {"fd7a:115c:a1e::1", std::nullopt},
      {"fe80::1", std::nullopt},
      {"::ffff:100.64.0.1", std::nullopt},
      {"::", std::nullopt},
      // Malformed IPv6.
      {"fd7a:115c:a1e0:::1", std::nullopt},
      {"fd7a:115c:a1e0::1::2", std::nullopt},
      {"fd7a:115c:a1e0:1:2:3:4:5:6", std::nullopt},
      {"fd7a:115c:a1e0:1:2:3:4", std::nullopt},
      {"fd7a:115c:a1e0:1:2:3:4:5::", std::nullopt},
      {"fd7a:115c:a1e0::12345", std::nullopt},
      {"fd7a:115c:a1e0::g", std::nullopt},
      {"fd7a:115c:a1e0::1:", std::nullopt},
      {":fd7a:115c:a1e0::1", std::nullopt},
      {"fd7a:115c:a1e0:1:2:3:4:100.64.0.1", std::nullopt},
      {"fd7a:115c:a1e0::100.64.0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tailscaleAddress(c.text), c.canonical) << c.text;
}

// Every address in the range, written out in full, comes back exactly as the C library
// compresses it, whatever zero groups it has.
TEST(TailscaleAddress, CompressesLikeTheCLibrary) {
  // The fixed seed gives the same 2000 addresses on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    // The six bytes of the /48 prefix stay fixed; the loop below overwrites the other ten, groups
    // 3 to 7.
    unsigned char bytes[16] = {0xfd, 0x7a, 0x11, 0x5c, 0xa1, 0xe0};
    for (int group = 3; group < 8; ++group) {
      // Half the groups become zero, which yields zero runs of many lengths and positions, ties
      // included. In the others the high byte is zero at least a third of the time, so groups such
      // as 00ab come up and their leading zeros must be dropped.
      const bool zero = random() % 2 == 0;
      bytes[2 * group] = zero ? 0 : std::uint8_t(random() % 3 == 0 ? 0 : random());
      bytes[2 * group + 1] = zero ? 0 : std::uint8_t(random());
    }
    // Eight groups of four digits and seven colons make 39 characters plus the terminator. The
    // format mixes upper and lower case on purpose, so the first two groups read FD7a:115C and
    // case folding is tested as well.
    char full[64];
    std::snprintf(full, sizeof full, "%02X%02x:%02x%02X:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x",
                  bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7],
                  bytes[8], bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    char expected[INET6_ADDRSTRLEN];
    // An assertion, not an expectation: if the call failed, `expected` would be read uninitialised
    // below.
    ASSERT_NE(inet_ntop(AF_INET6, bytes, expected, sizeof expected), nullptr);
    EXPECT_EQ(tailscaleAddress(full), std::string(expected)) << full;
    // The canonical form must map to itself, otherwise comparing two canonical texts would not be
    // a reliable test for the same address.
    EXPECT_EQ(tailscaleAddress(expected), std::string(expected)) << expected;
  }
}

TEST(IsPrivateIPv4, CoversTheFourPrivateRangesOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"10.0.0.1", true},        {"10.255.255.255", true}, {"9.255.255.255", false},
      {"11.0.0.0", false},       {"172.15.255.255", false}, {"172.16.0.0", true},
      {"172.31.255.255", true},  {"172.32.0.0", false},    {"192.168.0.1", true},
      {"192.169.0.1", false},    {"192.167.1.1", false},   {"169.254.1.1", true},
      {"169.253.1.1", false},    {"169.255.0.1", false},   {"172.20.10.2", true},
      {"100.64.0.1", false},     {"8.8.8.8", false},       {"203.0.113.5", false},
      {"fe80::1", false},        {"::ffff:10.0.0.1", false}, {"10.0.0", false},
      {"10.0.0.1%eth1", false},  {"010.0.0.1", false},     {"", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(isPrivateIPv4(text), expected) << text;
}

TEST(TailscaleAddresses, KeepsUpPointToPointTailscaleAddressesIPv4First) {
  FakeNetworkState state;
  // The last two arguments are the up and point-to-point flags. Of the ten addresses added here
  // four remain: three fall to a flag or a zone, one is outside the Tailscale ranges, and two
  // repeat an earlier address once spelled canonically.
  state.addAddress("tailscale0", "fd7a:115c:a1e0::5", true, true);
  state.addAddress("tailscale0", "100.64.0.1", true, true);
  state.addAddress("tailscale0", "FD7A:115C:A1E0:0:0:0:0:5", true, true);  // same, other spelling
  state.addAddress("utun5", "100.100.1.1", true, true);
  state.addAddress("utun6", "100.64.0.1", true, true);                 // duplicate
  state.addAddress("utun7", "fd7a:115c:a1e0::2", true, true);
  state.addAddress("utun8", "100.64.0.9", false, true);                // down
  state.addAddress("en0", "100.64.0.8", true, false);                  // not point-to-point
  state.addAddress("utun9", "fd7a:115c:a1e0::7%utun9", true, true);    // zoned
  state.addAddress("tun0", "10.8.0.2", true, true);                    // another VPN
  // An entry without an address text. It is up and point-to-point, so only the missing text keeps
  // it out of the result.
  state.addresses.push_back({.interface = "utun10", .family = platform::AddressFamily::ipv4,
                             .address = std::nullopt, .up = true, .pointToPoint = true});

  // Plain text order within a group: "100.100…" sorts before "100.64…".
  EXPECT_EQ(tailscaleAddresses(state),
            (std::vector<std::string>{"100.100.1.1", "100.64.0.1", "fd7a:115c:a1e0::2",
                                      "fd7a:115c:a1e0::5"}));
}

TEST(TailscaleAddresses, IPv4IsFirstEvenWhenListedLast) {
  FakeNetworkState state;
  state.addAddress("tailscale0", "fd7a:115c:a1e0::1", true, true);
  state.addAddress("tailscale0", "100.90.1.2", true, true);
  // Calling front() on an empty vector is undefined, so the test has to end here if nothing was
  // found.
  ASSERT_FALSE(tailscaleAddresses(state).empty());
  EXPECT_EQ(tailscaleAddresses(state).front(), "100.90.1.2");

  // With no Tailscale address at all the result is an empty list, which callers must check before
  // taking the first one.
  FakeNetworkState none;
  none.addAddress("lo", "127.0.0.1", true, false);
  EXPECT_TRUE(tailscaleAddresses(none).empty());
}

TEST(UsbHotspotAddress, TakesTheFirstPrivateIPv4OnAHotspotInterface) {
  // `hotspots` names the interfaces the system reports as hotspots, and `addresses` is the full
  // list in system order, which may include interfaces that are not hotspots.
  struct Case {
    const char* name;
    std::vector<std::string> hotspots;
    std::vector<std::pair<std::string, std::string>> addresses;  // interface, address
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"private address", {"eth1"}, {{"eth1", "172.20.10.2"}}, "172.20.10.2"},
      {"skips IPv6 and public", {"eth1"},
       {{"eth1", "fe80::1%eth1"}, {"eth1", "203.0.113.5"}, {"eth1", "172.20.10.3"}}, "172.20.10.3"},
      {"first in system order", {"eth1"}, {{"eth1", "172.20.10.4"}, {"eth1", "192.168.2.2"}}, "172.20.10.4"},
      {"other interfaces ignored", {"eth1"},
       {{"eth0", "192.168.1.5"}, {"eth2", "172.20.10.9"}, {"eth1", "172.20.10.2"}}, "172.20.10.2"},
      {"second hotspot", {"eth1", "eth2"}, {{"eth1", "203.0.113.5"}, {"eth2", "172.20.10.6"}}, "172.20.10.6"},
      {"public only", {"eth1"}, {{"eth1", "203.0.113.5"}}, std::nullopt},
      {"IPv6 only", {"eth1"}, {{"eth1", "fe80::1%eth1"}, {"eth1", "2001:db8::2"}}, std::nullopt},
      {"no hotspot", {}, {{"eth0", "192.168.1.5"}}, std::nullopt},
      {"hotspot without address", {"eth1"}, {{"eth0", "192.168.1.5"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh state for each row, so addresses of one case cannot satisfy the next.
    FakeNetworkState state;
    state.hotspots = c.hotspots;
    for (const auto& [interface, address] : c.addresses) state.addAddress(interface, address);
    EXPECT_EQ(usbHotspotAddress(state), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tessline::pairing
