#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessline::pairing {

// A pairing code: the text of a "corvidale" URL that the viewer scans. The URL host names the
// kind of code ("pair", "usb", later "away"); the values follow as query items in a fixed
// order, or (for "remote") as the fragment. Values are percent-encoded: everything but letters,
// digits and "-._~:" is escaped, so the values of the codes (digits, letters, ".", ":", "-")
// come through unchanged and no value can forge another item.
struct PairingCode {
  struct Item {
    std::string name;
    std::string value;
    bool operator==(const Item&) const = default;
  };

  std::string kind;                     // the URL host, lower-case letters
  std::vector<Item> items;              // in order; an empty list writes no "?"
  std::optional<std::string> fragment;  // after "#"
  bool operator==(const PairingCode&) const = default;

  // "corvidale://kind?name=value&…#fragment"; none when no URL can be formed (an invalid
  // kind, a name or value that is not UTF-8).
  std::optional<std::string> text() const;
  // The inverse of `text`, for the viewer side. The scheme is read without regard to case;
  // anything but "corvidale://kind[?items][#fragment]" with well-formed escapes and UTF-8 is
  // none. An item without "=" is malformed.
  static std::optional<PairingCode> parse(std::string_view text);

  // The value of the one item called `name`; none when it is absent or appears more than once.
  std::optional<std::string> value(std::string_view name) const;
};

// The Nearby code: corvidale://pair?service=<service name>&key=<pairing key>. The empty text
// when no URL can be formed.
std::string makeNearbyCode(std::string_view serviceName, std::string_view key);
// The USB code: corvidale://usb?host=<hotspot address>&port=<listener port>&key=<pairing key>.
// The empty text when no URL can be formed.
std::string makeUSBInvite(std::string_view address, std::uint16_t port, std::string_view key);

// A pairing key as the codes carry it: 32 characters 0-9, A-F, its own normalisation.
bool isWellFormedKey(std::string_view key);

// What the viewer reads from a scanned code. Parsing accepts exactly one of each item (items of
// other names are ignored, for later additions), and a key of 32 characters 0-9, A-F.
struct NearbyCode {
  std::string service;
  std::string key;
  bool operator==(const NearbyCode&) const = default;
};
struct USBCode {
  std::string host;
  std::uint16_t port = 0;  // 1…65535, plain decimal without sign or leading zeros
  std::string key;
  bool operator==(const USBCode&) const = default;
};
std::optional<NearbyCode> parseNearbyCode(std::string_view text);
std::optional<USBCode> parseUSBCode(std::string_view text);

}  // namespace tessline::pairing
