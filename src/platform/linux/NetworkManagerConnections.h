#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QDBusConnection>
#include <QObject>

namespace tessline::platform::desktop {

class NetworkManagerSignals;

// Which NetworkManager connection is active on each interface (its UUID), kept from answers
// NetworkManager gave earlier so that reading it does not wait on the bus.
//
// An answer is kept until something says it may have changed: NetworkManager's own signals (a
// device's ActiveConnection, IpInterface or state, the manager's devices, active connections or
// state, NetworkManager leaving or coming to the bus), or the kernel's count of network changes
// moving. A quiet network costs no call on the bus. Where the signals cannot be had (no bus),
// every read asks afresh.
//
// `connection(interface)` answers from what is known and, when that may be out of date, asks
// NetworkManager afresh without waiting (one question per interface at a time); the answer serves
// the next read. Only the first read of an interface waits for its answer (at most 250 ms per
// call, three calls), so that the start of sharing sees the real connection. A question that
// fails or times out, or a NetworkManager that went away, keeps the last known answer (a hiccup
// on the bus is not a change of network) and is asked again at the next read. NetworkManager
// saying the interface has no active connection, or that it does not know the interface, is an
// answer (none). An answer to a question asked before a change was heard serves reads, and the
// next read asks again. When the first read got no answer at all (none was known, so the router
// alone stood in), the first answer that comes later is the network as it was then: reads go on
// giving none while NetworkManager keeps saying the same, and only another connection after it is
// a change.
//
// Main loop only, after the QCoreApplication; answers and signals arrive from Qt's event loop.
class NetworkManagerConnections final {
 public:
  // How one question ended: a connection, none, or no answer at all.
  struct Answer {
    enum class Kind { connection, none, failed };
    Kind kind = Kind::failed;
    std::string uuid;  // `connection` only
  };
  // A count that moves whenever the kernel announced a change of links, addresses or routes.
  using KernelChanges = std::function<std::uint64_t()>;

  explicit NetworkManagerConnections(QDBusConnection bus, KernelChanges kernelChanges = {});
  ~NetworkManagerConnections();
  NetworkManagerConnections(const NetworkManagerConnections&) = delete;
  NetworkManagerConnections& operator=(const NetworkManagerConnections&) = delete;

  std::optional<std::string> connection(const std::string& interface);

  // The three calls, waiting for each answer up to `timeoutMilliseconds`.
  static Answer askNow(const QDBusConnection& bus, const std::string& interface, int timeoutMilliseconds = 250);
  // Questions asked without waiting that have been answered (or failed) so far, for tests.
  int settledQuestions() const { return settled_; }

 private:
  struct Known {
    std::optional<std::string> uuid;  // what reads give
    bool asking = false;
    // The count of changes heard when the last answer's question was asked; none: no answer yet.
    std::optional<std::uint64_t> answeredAt;
    bool unanswered = false;  // the first read got no answer, and none has come since
    // The first answer, come late, while NetworkManager still says it; reads give `uuid` (none).
    std::optional<std::optional<std::string>> lateFirst;
  };
  friend class NetworkManagerSignals;
  void heard() { ++changes_; }
  void catchUp();  // the kernel's changes since the last look
  bool current(const Known& known);
  void askLater(const std::string& interface);
  void settle(const std::string& interface, std::uint64_t askedAt, const Answer& answer);

  QDBusConnection bus_;
  KernelChanges kernelChanges_;
  std::uint64_t kernelCount_ = 0;
  std::uint64_t changes_ = 0;  // changes heard so far
  std::map<std::string, Known> known_;
  int settled_ = 0;
  // Parent of the questions still out: they go with us, unanswered.
  QObject questions_;
  // None when NetworkManager's signals could not be subscribed to.
  std::unique_ptr<NetworkManagerSignals> signals_;
};

}  // namespace tessline::platform::desktop
