#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/RelayClaim.h"

namespace tessline::relay {

using ConnectionId = std::uint64_t;

// Which host waits for which viewer, and who is joined to whom. Hosts are filed under the token
// their viewer must present (the fingerprint of the host's token), so the table keeps no host
// token. A joined pair stays filed until either side is removed.
//
// A host whose viewer token is already filed replaces the connection filed there (waiting or
// joined): a host only opens a new relay connection once its old one has stopped, so the old
// one is dead however it looks from here.
//
// Plain data; one thread.
class PairingTable {
 public:
  explicit PairingTable(std::size_t waitingHostsPerBeta) : waitingHostsPerBeta_(waitingHostsPerBeta) {}

  struct HostAdmitted {
    std::vector<ConnectionId> replaced;  // the host filed before, and its viewer: close them
    std::string tag;
  };
  struct ViewerJoined {
    ConnectionId host;
    std::string tag;
  };

  // `claim` is a host's; `id` is new to the table. Refused with `tooManyWaiting` when the
  // enrolment has its limit of waiting hosts (the replaced one not counted).
  std::variant<HostAdmitted, Refusal> admitHost(ConnectionId id, const RelayClaim& claim);
  // `claim` is a viewer's; `id` is new to the table. Joined with the waiting host its token and
  // enrolment match; `unauthorized` when none does, `conflict` when that host is joined already.
  std::variant<ViewerJoined, Refusal> admitViewer(ConnectionId id, const RelayClaim& claim);

  // Forgets `id` and, when it was joined, its partner too, which is returned for the caller to
  // close (a host's session is over when its viewer leaves: it reconnects for the next one).
  // Nothing for an id the table does not hold (any more).
  std::optional<ConnectionId> remove(ConnectionId id);

  std::optional<ConnectionId> partner(ConnectionId id) const;
  bool contains(ConnectionId id) const { return byConnection_.contains(id); }
  std::size_t size() const { return byConnection_.size(); }

 private:
  struct HostEntry {
    ConnectionId host;
    std::string betaFingerprint;
    std::optional<ConnectionId> viewer;
  };

  std::size_t waitingHostsPerBeta_;
  std::map<std::string, HostEntry, std::less<>> byViewerToken_;
  std::map<ConnectionId, std::string> byConnection_;  // either side → its viewer token
};

// A short tag that names a host and its viewer in the log: not a token, and no token can be had
// back from it.
std::string logTag(std::string_view viewerToken);

}  // namespace tessline::relay
