#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "core/Enrolment.h"
#include "core/UpgradeRequest.h"
#include "pairing/RelayBridge.h"

namespace tessline::relay {

using Role = pairing::RelayBridge::Role;

// Why an opening request is answered with an HTTP error instead of the upgrade. Each has its
// status code; the relay's log names the reason, never the request's values.
enum class Refusal {
  badRequest,       // 400: not a WebSocket opening, or no role "host" / "viewer"
  unauthorized,     // 401: no well-formed bearer token, or a viewer token no waiting host has
  forbidden,        // 403: an enrolment value this relay does not serve
  notFound,         // 404: another path than the relay's
  conflict,         // 409: a viewer for a host that already has its viewer
  tooManyWaiting,   // 429: the enrolment has as many hosts waiting as it may
  requestTooLarge,  // 431: the request or its header fields over the limits
  busy,             // 503: the relay holds as many connections as it may
};

int httpStatus(Refusal refusal);
// The whole HTTP answer: status line, "Connection: close", no body.
std::string refusalResponse(Refusal refusal);
// A few words for the log ("not enrolled").
std::string_view refusalReason(Refusal refusal);

// What an accepted opening request claims: its role, the fingerprint of its enrolment value and
// its token. The beta itself is not kept.
struct RelayClaim {
  Role role = Role::host;
  std::string betaFingerprint;
  std::string token;  // 64 lower-case hexadecimal characters
};

// The relay's path.
inline constexpr std::string_view relayPath = "/api/relay";

// Reads the claim of a complete opening request, checked in this order: a WebSocket opening
// (400), the path (404), the role (400), an enrolled beta (403), a well-formed token (401).
// Whether the token matches a waiting host is the pairing table's to say.
std::variant<RelayClaim, Refusal> readClaim(const UpgradeRequest& request, const Enrolment& enrolment);

}  // namespace tessline::relay
