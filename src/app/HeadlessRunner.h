#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/HeadlessOptions.h"
#include "host/Host.h"
#include "platform/Handoff.h"

class QSocketNotifier;

namespace tessline::app {

// Drives the Host without a window: loads the sources, picks the one asked for, starts sharing
// and reports every change of the status texts, the pairing code and the listening address.
// When a viewer of a one-session route leaves it ends (or, with `repeat`, shares again); `stop`
// ends sharing as the user's stop does. Settings it changes for the run are put back at the end.
// Reports are made on the loop's next turn after a change, so that one step of the Host (which
// changes several fields in a row) is reported once, in its final state. On the Apple Account
// route it also prints the published invitation and every approval request, and answers the
// request itself (`approveUnknown`) or with the y or n typed on the terminal. Main loop only.
class HeadlessRunner : public std::enable_shared_from_this<HeadlessRunner> {
 public:
  using Print = std::function<void(const std::string& line)>;
  using Finished = std::function<void(int exitCode)>;

  static std::shared_ptr<HeadlessRunner> make(platform::MainLoop& loop, std::shared_ptr<host::Host> host,
                                              HeadlessOptions options, Print print, Finished finished);
  // Where the invitation of the Apple Account route is published; set before `start`.
  void watchInvitations(std::shared_ptr<platform::Handoff> handoff) { handoff_ = std::move(handoff); }
  void start();
  void stop();

 private:
  struct Token {};

 public:
  HeadlessRunner(Token, platform::MainLoop& loop, std::shared_ptr<host::Host> host, HeadlessOptions options,
                 Print print, Finished finished);

 private:
  void changed(host::Host::Field field);
  void sourcesLoaded();
  bool chooseSource();
  void share();
  void report();
  void reportStatus();
  void reportInvitation();
  void reportApproval();
  void answerFromTerminal();
  void reportPairingCode();
  void reportListening();
  void finish(int exitCode);

  platform::MainLoop& loop_;
  std::shared_ptr<host::Host> host_;
  HeadlessOptions options_;
  Print print_;
  Finished finished_;
  platform::ObserverToken observation_;
  std::shared_ptr<platform::Handoff> handoff_;
  platform::ObserverToken invitationWatch_;
  std::string shownInvitation_, shownApproval_;
  std::shared_ptr<QSocketNotifier> terminal_;
  bool loading_ = false;
  bool reportPending_ = false;
  bool wasOnline_ = false;
  bool stopping_ = false;
  std::string shownPhase_, shownDetail_, shownCode_, shownEndpoint_;
  // The settings as they were before this run.
  std::optional<bool> previousSharp_, previousSound_, previousResize_, previousCurtain_, previousLock_;
  std::optional<host::Host::Mode> previousMode_;
  std::optional<host::Access> previousAccess_;
};

}  // namespace tessline::app
