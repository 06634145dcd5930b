/*
 * Turns the Host's field changes into log lines by comparing each one with the state last logged,
 * so that a repeated notice adds nothing. The end of sharing takes two notices: the first only
 * marks it as pending, and the next stop reason or phase change writes the line.
 */
#include "app/VerboseLog.h"

#include <memory>

#include "pairing/Access.h"

namespace tessline::app {
namespace {

std::string_view reasonText(host::Host::StopReason reason) {
  using Reason = host::Host::StopReason;
  switch (reason) {
    case Reason::none: return "none";
    case Reason::user: return "stopped by the user";
    case Reason::viewerLeft: return "the viewer left";
    case Reason::networkChanged: return "the network changed";
    case Reason::screenLocked: return "the screen locked";
    case Reason::systemSleep: return "the computer went to sleep";
    case Reason::windowGone: return "the shared window went";
    case Reason::captureFailed: return "the capture failed";
    case Reason::startFailed: return "the start failed";
    case Reason::sessionRefused: return "the session was refused";
    case Reason::passExpired: return "the pass expired";
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return "unknown";
}

}  // namespace

platform::ObserverToken logRouteEvents(host::Host& host, VerboseLine log) {
  struct Seen {
    bool online = false;
    bool endPending = false;  // the Host turns offline first, then says why
    std::string phase;
  };
  // Shared, so that copies of the observer function keep one memory and the non-mutable lambda can
  // still change it.
  auto seen = std::make_shared<Seen>();
  return host.observe([&host, seen, log = std::move(log)](host::Host::Field field) {
    using Field = host::Host::Field;
    const std::string route(pairing::toString(host.access()));
    if (field == Field::online && host.online() != seen->online) {
      seen->online = host.online();
      // Going online again before a reason came clears the mark, and that earlier end is then not
      // logged.
      seen->endPending = !seen->online;
      if (seen->online) log("route " + route + ": sharing started");
    }
    // Stands before the phase block, so when a phase change brings the reason, the log shows
    // "sharing ended" first and the new phase after it.
    if (seen->endPending && (field == Field::stopReason || field == Field::phase)) {
      seen->endPending = false;
      log("route " + route + ": sharing ended (" + std::string(reasonText(host.stopReason())) + ")");
    }
    if (field == Field::phase && host.phase() != seen->phase) {
      seen->phase = host.phase();
      log("route " + route + ": " + seen->phase);
    }
  });
}

}  // namespace tessline::app
