/*
 * Turns an upgrade request into a claim or a refusal, and a refusal into its HTTP answer and log
 * words. `readClaim` returns at the first check that fails, so a request with several faults is
 * answered for the earliest one. Status, phrase and reason sit side by side in `text`, from which
 * `httpStatus`, `refusalResponse` and `refusalReason` take what they need.
 */
#include "core/RelayClaim.h"

#include "pairing/RemoteCredential.h"

namespace tessline::relay {
namespace {

struct RefusalText {
  int status;
  std::string_view phrase;
  std::string_view reason;
};

RefusalText text(Refusal refusal) {
  switch (refusal) {
    case Refusal::badRequest: return {400, "Bad Request", "not a relay opening"};
    case Refusal::unauthorized: return {401, "Unauthorized", "token not accepted"};
    case Refusal::forbidden: return {403, "Forbidden", "not enrolled"};
    case Refusal::notFound: return {404, "Not Found", "unknown path"};
    case Refusal::conflict: return {409, "Conflict", "the host already has its viewer"};
    case Refusal::tooManyWaiting: return {429, "Too Many Requests", "too many hosts waiting for this enrolment"};
    case Refusal::requestTooLarge: return {431, "Request Header Fields Too Large", "request too large"};
    case Refusal::busy: return {503, "Service Unavailable", "too many connections"};
  }
  // Reached only for a value that is none of the enumerators; the switch has no default, so a
  // compiler can warn when a new one is not handled.
  return {500, "Internal Server Error", "unknown"};
}

constexpr std::string_view kBearer = "Bearer ";

}  // namespace

int httpStatus(Refusal refusal) { return text(refusal).status; }

std::string refusalResponse(Refusal refusal) {
  const RefusalText t = text(refusal);
  return "HTTP/1.1 " + std::to_string(t.status) + " " + std::string(t.phrase) +
         "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
}

std::string_view refusalReason(Refusal refusal) { return text(refusal).reason; }

std::variant<RelayClaim, Refusal> readClaim(const UpgradeRequest& request, const Enrolment& enrolment) {
  if (!request.asksForWebSocket()) return Refusal::badRequest;
  // Compared whole: a query or a longer path counts as another path.
  if (request.target != relayPath) return Refusal::notFound;
  RelayClaim claim;
  const auto role = request.header("X-Corvidale-Role");
  // A missing header is an empty optional, which equals neither name and so ends in `badRequest`.
  if (role == pairing::roleName(Role::host))
    claim.role = Role::host;
  else if (role == pairing::roleName(Role::viewer))
    claim.role = Role::viewer;
  else
    return Refusal::badRequest;
  const auto beta = request.header("X-Corvidale-Beta");
  if (!beta || !enrolment.admits(*beta)) return Refusal::forbidden;
  claim.betaFingerprint = pairing::textFingerprint(*beta);
  const auto authorization = request.header("Authorization");
  // The scheme is matched exactly, capital B and the space included.
  if (!authorization || !authorization->starts_with(kBearer)) return Refusal::unauthorized;
  const std::string_view token = authorization->substr(kBearer.size());
  if (!isLowerHex(token, 64)) return Refusal::unauthorized;
  claim.token = token;
  return claim;
}

}  // namespace tessline::relay
