/*
 * Matches hosts with viewers through two maps that change together: one from viewer token to the
 * host's entry, one from connection to viewer token. A host's token is fingerprinted to get the
 * key, while a viewer presents that key itself. `admitHost` files an entry, `admitViewer` fills in
 * its viewer, and `remove` takes the entry out with both connections. `partner` makes the same two
 * lookups without changing anything.
 */
#include "core/PairingTable.h"

#include <algorithm>

#include "pairing/RemoteCredential.h"

namespace tessline::relay {

std::string logTag(std::string_view viewerToken) {
  // The prefix makes the tag part of another fingerprint than the token's own.
  return pairing::textFingerprint("tessline-relay-log:" + std::string(viewerToken)).substr(0, 8);
}

std::variant<PairingTable::HostAdmitted, Refusal> PairingTable::admitHost(ConnectionId id, const RelayClaim& claim) {
  const std::string viewerToken = pairing::textFingerprint(claim.token);
  const auto filed = byViewerToken_.find(viewerToken);
  // Joined entries do not count, nor does the one about to be replaced: at a limit of 2 with two
  // hosts waiting, either can still reconnect, as only the other is counted.
  const std::size_t waiting = static_cast<std::size_t>(
      std::count_if(byViewerToken_.begin(), byViewerToken_.end(), [&](const auto& entry) {
        return entry.second.betaFingerprint == claim.betaFingerprint && !entry.second.viewer &&
               (filed == byViewerToken_.end() || entry.first != filed->first);
      }));
  if (waiting >= waitingHostsPerBeta_) return Refusal::tooManyWaiting;

  HostAdmitted admitted{{}, logTag(viewerToken)};
  if (filed != byViewerToken_.end()) {
    admitted.replaced.push_back(filed->second.host);
    if (filed->second.viewer) admitted.replaced.push_back(*filed->second.viewer);
    // Both ids must leave this map too, or `contains` and `size` would go on counting connections
    // whose entry is gone.
    for (ConnectionId gone : admitted.replaced) byConnection_.erase(gone);
    byViewerToken_.erase(filed);
  }
  byViewerToken_.emplace(viewerToken, HostEntry{id, claim.betaFingerprint, std::nullopt});
  byConnection_.emplace(id, viewerToken);
  return admitted;
}

std::variant<PairingTable::ViewerJoined, Refusal> PairingTable::admitViewer(ConnectionId id, const RelayClaim& claim) {
  const auto filed = byViewerToken_.find(claim.token);
  // An unknown token and one filed under another enrolment get the same refusal, so the answer
  // does not tell which it was.
  if (filed == byViewerToken_.end() || filed->second.betaFingerprint != claim.betaFingerprint)
    return Refusal::unauthorized;
  if (filed->second.viewer) return Refusal::conflict;
  filed->second.viewer = id;
  byConnection_.emplace(id, claim.token);
  return ViewerJoined{filed->second.host, logTag(claim.token)};
}

std::optional<ConnectionId> PairingTable::remove(ConnectionId id) {
  const auto connection = byConnection_.find(id);
  if (connection == byConnection_.end()) return std::nullopt;
  const auto filed = byViewerToken_.find(connection->second);
  byConnection_.erase(connection);
  if (filed == byViewerToken_.end()) return std::nullopt;
  HostEntry& entry = filed->second;
  if (entry.host == id) {
    // Copied before the erase, which destroys what `entry` refers to.
    const std::optional<ConnectionId> viewer = entry.viewer;
    byViewerToken_.erase(filed);
    if (viewer) byConnection_.erase(*viewer);
    return viewer;
  }
  if (entry.viewer == id) {
    const ConnectionId host = entry.host;
    byConnection_.erase(host);
    byViewerToken_.erase(filed);
    return host;
  }
  return std::nullopt;
}

std::optional<ConnectionId> PairingTable::partner(ConnectionId id) const {
  const auto connection = byConnection_.find(id);
  if (connection == byConnection_.end()) return std::nullopt;
  const auto filed = byViewerToken_.find(connection->second);
  if (filed == byViewerToken_.end()) return std::nullopt;
  // Empty while the host still waits.
  if (filed->second.host == id) return filed->second.viewer;
  if (filed->second.viewer == id) return filed->second.host;
  return std::nullopt;
}

}  // namespace tessline::relay
