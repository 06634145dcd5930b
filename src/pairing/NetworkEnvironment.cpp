/*
 * Recognises and formats the addresses that sharing can use: Tailscale addresses, and private IPv4
 * addresses on a hotspot interface. Text is parsed into bytes, the ranges are tested on the bytes,
 * and Tailscale addresses are formatted anew, so different spellings of one address end up equal.
 * The two functions at the end apply these tests to the machine's current interfaces.
 */
#include "pairing/NetworkEnvironment.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <set>

namespace tessline::pairing {
namespace {

using IPv4 = std::array<std::uint8_t, 4>;
using IPv6 = std::array<std::uint8_t, 16>;

// Dotted decimal as inet_pton reads it: exactly four parts of one to three digits, each at most
// 255, no leading zeros (they would read as octal elsewhere).
std::optional<IPv4> parseIPv4(std::string_view text) {
  IPv4 bytes{};
  std::size_t part = 0;
  std::size_t i = 0;
  while (true) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    const std::size_t start = i;
    unsigned value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + unsigned(text[i] - '0');
      // A fourth digit is refused even if the value is small, as in "0000"; the limit of 255 also
      // keeps `value` from overflowing.
      if (value > 255 || i - start >= 3) return std::nullopt;
      ++i;
    }
    // "0" passes, "01" does not.
    if (i - start > 1 && text[start] == '0') return std::nullopt;
    bytes[part++] = std::uint8_t(value);
    if (part == 4) break;
    if (i >= text.size() || text[i] != '.') return std::nullopt;
    ++i;
  }
  // Leaving the loop after the fourth part skips the dot test, so the ".5" of "1.2.3.4.5" is
  // caught here.
  if (i != text.size()) return std::nullopt;
  return bytes;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// RFC 4291 text: up to eight groups of one to four hex digits, one "::" for a run of zero
// groups, optionally ending in dotted decimal for the last 32 bits.
std::optional<IPv6> parseIPv6(std::string_view text) {
  std::array<std::uint16_t, 8> groups{};
  std::size_t count = 0;
  std::optional<std::size_t> gap;  // group index where "::" stands
  std::size_t i = 0;
  // A leading "::" is handled before the loop because the loop expects each round to begin with a
  // group.
  if (text.starts_with("::")) {
    gap = 0;
    i = 2;
    if (i == text.size()) return IPv6{};
  } else if (text.starts_with(":")) {
    return std::nullopt;
  }
  while (i < text.size()) {
    if (count == 8) return std::nullopt;
    // A dotted tail takes the last two groups.
    const std::size_t next = text.find_first_of(":.", i);
    if (next != std::string_view::npos && text[next] == '.') {
      // The tail fills two groups, so at most six may come before it; this also keeps the writes
      // below inside the array.
      if (count > 6) return std::nullopt;
      const auto tail = parseIPv4(text.substr(i));
      if (!tail) return std::nullopt;
      groups[count++] = std::uint16_t((*tail)[0] << 8 | (*tail)[1]);
      groups[count++] = std::uint16_t((*tail)[2] << 8 | (*tail)[3]);
      i = text.size();
      break;
    }
    unsigned value = 0;
    std::size_t digits = 0;
    while (i < text.size() && hexValue(text[i]) >= 0) {
      if (++digits > 4) return std::nullopt;
      value = value << 4 | unsigned(hexValue(text[i]));
      ++i;
    }
    // Refuses an empty group, such as the one at the third colon of ":::".
    if (digits == 0) return std::nullopt;
    groups[count++] = std::uint16_t(value);
    if (i == text.size()) break;
    if (text[i] != ':') return std::nullopt;
    ++i;
    if (i < text.size() && text[i] == ':') {
      if (gap) return std::nullopt;
      // Only the position is noted; how many zero groups it stands for is known once all groups
      // are read.
      gap = count;
      ++i;
    } else if (i == text.size()) {
      return std::nullopt;  // a lone trailing ":"
    }
  }
  if (gap) {
    if (count == 8) return std::nullopt;  // "::" must stand for at least one group
    // Moves the groups after the gap to the end, then clears the space. For "fd7a:115c:a1e0::1"
    // the gap is 3 and count is 4: the 1 moves from index 3 to 7, and indexes 3 to 6 become zero.
    // Copying backward keeps overlapping ranges intact.
    std::copy_backward(groups.begin() + std::ptrdiff_t(*gap), groups.begin() + std::ptrdiff_t(count),
                       groups.end());
    std::fill(groups.begin() + std::ptrdiff_t(*gap), groups.begin() + std::ptrdiff_t(*gap + 8 - count), 0);
  } else if (count != 8) {
    return std::nullopt;
  }
  IPv6 bytes{};
  for (std::size_t g = 0; g < 8; ++g) {
    bytes[2 * g] = std::uint8_t(groups[g] >> 8);
    bytes[2 * g + 1] = std::uint8_t(groups[g] & 0xff);
  }
  return bytes;
}

std::string formatIPv4(const IPv4& bytes) {
  return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) +
         "." + std::to_string(bytes[3]);
}

// RFC 5952: lower-case hex without leading zeros; the longest run of two or more zero groups
// (the first of equal runs) becomes "::".
std::string formatIPv6(const IPv6& bytes) {
  std::array<unsigned, 8> groups{};
  for (std::size_t g = 0; g < 8; ++g) groups[g] = unsigned(bytes[2 * g]) << 8 | bytes[2 * g + 1];
  // A start of 8 means no run was found, since the output loop does not reach that index.
  std::size_t bestStart = 8, bestLength = 0;
  for (std::size_t g = 0; g < 8;) {
    if (groups[g] != 0) {
      ++g;
      continue;
    }
    std::size_t end = g;
    while (end < 8 && groups[end] == 0) ++end;
    // The strict comparison keeps the first of equal runs: 1:0:0:2:0:0:3:4 is written
    // 1::2:0:0:3:4.
    if (end - g > bestLength) {
      bestStart = g;
      bestLength = end - g;
    }
    g = end;
  }
  // A single zero group is written as "0".
  if (bestLength < 2) bestStart = 8;
  std::string text;
  for (std::size_t g = 0; g < 8; ++g) {
    if (g == bestStart) {
      text += "::";
      // Stops one short of the end of the run because the loop's own ++g adds the last step.
      g += bestLength - 1;
      continue;
    }
    // No separator at the start, nor after "::", which already supplies one.
    if (!text.empty() && !text.ends_with(':')) text += ':';
    // Four hex digits and the terminating zero.
    char group[5];
    std::snprintf(group, sizeof group, "%x", groups[g]);
    text += group;
  }
  return text;
}

}  // namespace

std::optional<std::string> tailscaleAddress(std::string_view text) {
  if (text.find('%') != std::string_view::npos) return std::nullopt;
  if (const auto v4 = parseIPv4(text)) {
    if ((*v4)[0] == 100 && (*v4)[1] >= 64 && (*v4)[1] <= 127) return formatIPv4(*v4);
    return std::nullopt;
  }
  if (const auto v6 = parseIPv6(text)) {
    // The first 48 bits, fd7a:115c:a1e0::/48.
    static constexpr std::array<std::uint8_t, 6> prefix = {0xfd, 0x7a, 0x11, 0x5c, 0xa1, 0xe0};
    if (std::equal(prefix.begin(), prefix.end(), v6->begin())) return formatIPv6(*v6);
  }
  return std::nullopt;
}

bool isPrivateIPv4(std::string_view text) {
  const auto bytes = parseIPv4(text);
  if (!bytes) return false;
  const auto [a, b, c, d] = *bytes;
  return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) ||
         (a == 169 && b == 254);
}

std::vector<std::string> tailscaleAddresses(const platform::NetworkState& state) {
  // Holds canonical text, so one address listed twice or spelled in two ways is kept once.
  std::set<std::string> unique;
  for (const auto& entry : state.interfaceAddresses()) {
    if (!entry.up || !entry.pointToPoint || !entry.address) continue;
    if (auto canonical = tailscaleAddress(*entry.address)) unique.insert(std::move(*canonical));
  }
  std::vector<std::string> sorted(unique.begin(), unique.end());
  std::stable_partition(sorted.begin(), sorted.end(),
                        [](const std::string& text) { return text.find(':') == std::string::npos; });
  return sorted;
}

std::optional<std::string> usbHotspotAddress(const platform::NetworkState& state) {
  const auto hotspots = state.hotspotInterfaces();
  if (hotspots.empty()) return std::nullopt;
  for (const auto& entry : state.interfaceAddresses()) {
    if (entry.family != platform::AddressFamily::ipv4 || !entry.address) continue;
    if (std::find(hotspots.begin(), hotspots.end(), entry.interface) == hotspots.end()) continue;
    // The first match in the system's interface order wins, and an address outside the private
    // ranges is passed over so the search goes on.
    if (isPrivateIPv4(*entry.address)) return *entry.address;
  }
  return std::nullopt;
}

}  // namespace tessline::pairing
