#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QDBusConnection>
#include <QObject>

namespace tessline::platform::desktop {

// Which NetworkManager connection is active on each interface (its UUID), kept from answers
// NetworkManager gave earlier so that reading it does not wait on the bus.
//
// `connection(interface)` answers from what is known and asks NetworkManager afresh without
// waiting (one question per interface at a time); the answer serves the next read. Only the
// first read of an interface waits for its answer (at most 250 ms per call, three calls), so that
// the start of sharing sees the real connection. A question that fails or times out, or a
// NetworkManager that went away, keeps the last known answer: a hiccup on the bus is not a
// change of network. NetworkManager saying the interface has no active connection, or that it
// does not know the interface, is an answer (none). When the first read got no answer at all
// (none was known, so the router alone stood in), the first answer that comes later is the
// network as it was then: reads go on giving none while NetworkManager keeps saying the same,
// and only another connection after it is a change.
//
// Main loop only, after the QCoreApplication; answers arrive from Qt's event loop.
class NetworkManagerConnections final {
 public:
  // How one question ended: a connection, none, or no answer at all.
  struct Answer {
    enum class Kind { connection, none, failed };
    Kind kind = Kind::failed;
    std::string uuid;  // `connection` only
  };

  explicit NetworkManagerConnections(QDBusConnection bus);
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
    bool unanswered = false;  // the first read got no answer, and none has come since
    // The first answer, come late, while NetworkManager still says it; reads give `uuid` (none).
    std::optional<std::optional<std::string>> lateFirst;
  };
  void askLater(const std::string& interface);
  void settle(const std::string& interface, const Answer& answer);

  QDBusConnection bus_;
  std::map<std::string, Known> known_;
  int settled_ = 0;
  // Parent of the questions still out: they go with us, unanswered.
  QObject questions_;
};

}  // namespace tessline::platform::desktop
