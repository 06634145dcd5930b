#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/Bytes.h"
#include "platform/MainLoop.h"

namespace tessline::pairing {

// The invitation the Apple Account route hands to the user's own devices: how to find this
// sharing run's service and its key, and until when.
struct AccountInvite {
  // The activity type and how long an invitation stands.
  static constexpr std::string_view activityType = "com.harborlanterns.corvidale.approve";
  static constexpr std::chrono::seconds lifetime{86400};

  std::string id;       // this computer's stable identifier ("account.host")
  std::string name;     // the computer's name
  std::string service;  // the run's advertised service name
  std::string key;      // the run's pairing key
  platform::WallTime expires{};

  bool operator==(const AccountInvite&) const = default;

  // {"id","name","service","key","expires"}, `expires` as seconds since 2001-01-01 00:00:00 UTC
  // as a floating-point number (ill-formed UTF-8 in a text is written as U+FFFD).
  std::optional<Bytes> write() const;
  // The inverse, for the viewer side; exactly those five keys with their types, unknown keys
  // ignored.
  static std::optional<AccountInvite> read(std::span<const std::uint8_t> bytes);
};

// Seconds since 2001-01-01 00:00:00 UTC, the form the viewer decodes dates in, and back.
double referenceSeconds(platform::WallTime time);
platform::WallTime fromReferenceSeconds(double seconds);

}  // namespace tessline::pairing
