/*
 * Converts an invitation to JSON bytes and back, with its expiry as seconds from the 2001
 * reference date. Reading parses the object, requires the five fields, and bounds the expiry
 * before turning it into a wall-clock time.
 */
#include "pairing/AccountInvite.h"

#include <cmath>

#include "protocol/JsonFields.h"

namespace tessline::pairing {

namespace {
// 2001-01-01 00:00:00 UTC, the viewer platform's reference date.
constexpr std::chrono::sys_days referenceDate{std::chrono::year{2001} / 1 / 1};
// Farther than a century from the reference date is no invitation's expiry, and beyond about
// 250 years the wall clock's nanoseconds overflow.
constexpr double farthestExpirySeconds = 100.0 * 366 * 86400;
}  // namespace

double referenceSeconds(platform::WallTime time) {
  return std::chrono::duration<double>(time - referenceDate).count();
}

// The cast drops any fraction finer than the clock's tick. `seconds` must be within the clock's
// range, which `read` ensures before calling.
platform::WallTime fromReferenceSeconds(double seconds) {
  return referenceDate + std::chrono::duration_cast<platform::WallTime::duration>(std::chrono::duration<double>(seconds));
}

std::optional<Bytes> AccountInvite::write() const {
  protocol::json::OrderedJson object = protocol::json::OrderedJson::object();
  object["id"] = id;
  object["name"] = name;
  object["service"] = service;
  object["key"] = key;
  object["expires"] = referenceSeconds(expires);
  return protocol::json::dump(object);
}

std::optional<AccountInvite> AccountInvite::read(std::span<const std::uint8_t> bytes) {
  const std::optional<protocol::json::Json> object = protocol::json::parseObject(bytes);
  if (!object) return std::nullopt;
  AccountInvite invite;
  double expires = 0;
  // The finiteness test is needed beside the range test: a NaN compares false with any limit and
  // would pass it. The limit is 3162240000 seconds in either direction, and a value exactly on it
  // is accepted.
  if (!protocol::json::readRequired(*object, "id", invite.id) ||
      !protocol::json::readRequired(*object, "name", invite.name) ||
      !protocol::json::readRequired(*object, "service", invite.service) ||
      !protocol::json::readRequired(*object, "key", invite.key) ||
      !protocol::json::readRequired(*object, "expires", expires) || !std::isfinite(expires) ||
      std::fabs(expires) > farthestExpirySeconds)
    return std::nullopt;
  invite.expires = fromReferenceSeconds(expires);
  return invite;
}

}  // namespace tessline::pairing
