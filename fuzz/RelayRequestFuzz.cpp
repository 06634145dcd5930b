// Arbitrary bytes as the opening request a relay connection sends, through what tessline-relay
// does with one before it answers: the request reader with its limits, the claim (role,
// enrolment, token) and the pairing table. Nothing may crash; a whole request stays within the
// limits and never reads past its blank line; every prefix of a whole request waits for more; an
// accepted claim holds a well-formed token and an enrolled beta's fingerprint.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/PairingTable.h"
#include "core/RelayClaim.h"
#include "pairing/RemoteCredential.h"

using namespace tessline;
using namespace tessline::relay;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

constexpr std::size_t kMaximumSize = 2048;
constexpr std::size_t kMaximumHeaders = 16;
constexpr char kBeta[] = "0123456789ABCDEF0123456789ABCDEF";

const Enrolment& enrolment() {
  static const Enrolment enrolled = *Enrolment::read(pairing::textFingerprint(kBeta) + "\n");
  return enrolled;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const RequestRead read = readUpgradeRequest(bytes, kMaximumSize, kMaximumHeaders);
  if (read.status != RequestRead::Status::complete) return 0;
  check(read.length <= kMaximumSize && read.length <= size);
  check(bytes.substr(0, read.length).ends_with("\r\n\r\n"));
  check(bytes.substr(0, read.length - 4).find("\r\n\r\n") == std::string_view::npos);
  check(read.request.headers.size() <= kMaximumHeaders);
  for (std::size_t prefix : {read.length - 1, read.length / 2})
    check(readUpgradeRequest(bytes.substr(0, prefix), kMaximumSize, kMaximumHeaders).status ==
          RequestRead::Status::incomplete);
  // The reader looks at nothing past the blank line.
  const RequestRead alone = readUpgradeRequest(bytes.substr(0, read.length), kMaximumSize, kMaximumHeaders);
  check(alone.status == RequestRead::Status::complete && alone.request.headers == read.request.headers);

  const auto claimed = readClaim(read.request, enrolment());
  if (const auto* refusal = std::get_if<Refusal>(&claimed)) {
    const int status = httpStatus(*refusal);
    check(status >= 400 && status < 600);
    return 0;
  }
  const RelayClaim& claim = std::get<RelayClaim>(claimed);
  check(isLowerHex(claim.token, 64));
  check(claim.betaFingerprint == pairing::textFingerprint(kBeta));
  PairingTable table(2);
  if (claim.role == Role::host) {
    check(std::holds_alternative<PairingTable::HostAdmitted>(table.admitHost(1, claim)));
    RelayClaim viewer{Role::viewer, claim.betaFingerprint, pairing::textFingerprint(claim.token)};
    const auto joined = table.admitViewer(2, viewer);
    check(std::holds_alternative<PairingTable::ViewerJoined>(joined) && table.partner(1) == 2u);
  } else {
    check(std::get<Refusal>(table.admitViewer(1, claim)) == Refusal::unauthorized);
  }
  return 0;
}
