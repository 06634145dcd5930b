/*
 * Runs one sharing session without a window by turning the Host's changes into printed lines.
 * `start` remembers the Host's settings, applies the options and begins loading the sources. Later
 * changes go through `changed`, which keeps at most one pass waiting on the loop; that pass waits
 * for the loading to end and moves on to `sourcesLoaded`, or calls `report`. The report methods
 * remember what they last showed and print only a difference. `finish` puts the settings back and
 * calls the finished handler once; an empty `finished_` then marks the run as over.
 */
#include "app/HeadlessRunner.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <QSocketNotifier>

#include <charconv>
#include <cstdio>

#include "host/TerminalText.h"
#include "pairing/AccountInvite.h"

#include "texts/Texts.h"
#include "ui/QrCode.h"

namespace tessline::app {

using Field = host::Host::Field;

// The shared owner made here is what gives `weak_from_this` in `start` and `changed` something to
// point to. The Token lets make_shared use a public constructor while the type itself stays
// private.
std::shared_ptr<HeadlessRunner> HeadlessRunner::make(platform::MainLoop& loop, std::shared_ptr<host::Host> host,
                                                     HeadlessOptions options, Print print, Finished finished) {
  return std::make_shared<HeadlessRunner>(Token{}, loop, std::move(host), std::move(options), std::move(print),
                                          std::move(finished));
}

HeadlessRunner::HeadlessRunner(Token, platform::MainLoop& loop, std::shared_ptr<host::Host> host,
                               HeadlessOptions options, Print print, Finished finished)
    : loop_(loop), host_(std::move(host)), options_(std::move(options)), print_(std::move(print)), finished_(std::move(finished)) {}

void HeadlessRunner::start() {
  std::weak_ptr<HeadlessRunner> weak = weak_from_this();
  // The observer holds the runner weakly, so the Host's list of observers does not keep it alive.
  observation_ = host_->observe([weak](Field field) {
    if (auto self = weak.lock()) self->changed(field);
  });
  // These must be read before the setters below overwrite them; `finish` writes them back.
  previousAccess_ = host_->access();
  previousSharp_ = host_->sharp();
  previousSound_ = host_->shareSound();
  previousMode_ = host_->displayControlMode();
  previousCurtain_ = host_->useCurtain();
  previousLock_ = host_->lockAfterCurtain();
  if (handoff_)
    invitationWatch_ = handoff_->observe([weak] {
      // Reported with the Host's next change, in the same turn.
      if (auto self = weak.lock()) self->changed(Field::access);
    });
  // Answers are read only when a person has to decide and standard input is a terminal. With piped
  // input there is no notifier, and so no question is printed either.
  if (options_.route == host::Access::account && !options_.approveUnknown && isatty(STDIN_FILENO)) {
    terminal_ = std::make_shared<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(terminal_.get(), &QSocketNotifier::activated, [weak] {
      if (auto self = weak.lock()) self->answerFromTerminal();
    });
  }
  // The observer is already in place, so these setters may queue a pass. It runs on a later turn,
  // when `loading_` is already set, and is taken as part of the loading.
  host_->setAccess(options_.route);
  host_->setUseCurtain(options_.privateSession);
  host_->setLockAfterCurtain(options_.lockAfter);
  host_->setSharp(!options_.balanced);
  host_->setShareSound(options_.sound);
  host_->setDisplayControlMode(options_.viewOnly ? host::Host::Mode::viewOnly : host::Host::Mode::control);
  host_->setSourceKind(options_.window ? host::SourceKind::window : host::SourceKind::display);
  loading_ = true;
  host_->loadSources();
}

// Which field changed does not matter, since a pass compares all the shown values itself.
void HeadlessRunner::changed(Field) {
  if (reportPending_) return;
  reportPending_ = true;
  loop_.post([weak = weak_from_this()] {
    auto self = weak.lock();
    // After `finish` a pass that was still queued stops here. It leaves `reportPending_` set, so
    // later changes post nothing more.
    if (!self || !self->finished_) return;
    self->reportPending_ = false;
    if (self->loading_) {
      // While the Host is busy the pass does nothing and the next change tries again. Nothing is
      // reported until the sources are there.
      if (!self->host_->busy()) {
        self->loading_ = false;
        self->sourcesLoaded();
      }
      return;
    }
    self->report();
  });
}

// Ends the run with 1 when the discovery failed and with 0 after a listing; otherwise a source
// must be found before sharing starts.
void HeadlessRunner::sourcesLoaded() {
  if (host_->discoveryFailed()) {
    reportStatus();
    return finish(1);
  }
  if (options_.list) {
    if (!options_.backend.empty())
      print_(options_.json ? nlohmann::json{{"backend", options_.backend}}.dump() : "backend " + options_.backend);
    for (const auto& display : host_->displays())
      print_(options_.json ? nlohmann::json{{"display", {{"id", display.displayID}, {"name", host_->displayName(display.displayID)}}}}.dump()
                           : "display " + std::to_string(display.displayID) + "  " +
                                 host::terminalText(host_->displayName(display.displayID)));
    for (const auto& window : host_->windows())
      print_(options_.json ? nlohmann::json{{"window", {{"id", window.windowID}, {"label", host::windowLabel(window)}}}}.dump()
                           : "window  " + std::to_string(window.windowID) + "  " +
                                 host::terminalText(host::windowLabel(window)));
    return finish(0);
  }
  if (!chooseSource()) return finish(1);
  share();
}

// A window ID goes before a display, and a display before the Host's own selection. On false the
// reason was already passed to the printing methods, so the caller only has to finish.
bool HeadlessRunner::chooseSource() {
  if (options_.window) {
    // The Host decides whether the ID exists: no selected source after this call counts as not
    // found.
    host_->setSelectedWindowID(*options_.window);
    if (host_->selectedSource()) return true;
    print_(options_.json ? nlohmann::json{{"error", texts::noWindowWithThisID}}.dump()
                         : texts::noWindowWithID(*options_.window));
    return false;
  }
  if (options_.display) {
    const std::string& wanted = *options_.display;
    for (const auto& display : host_->displays()) {
      // The text may be an ID or a name, and the first display that matches either wins. "2" takes
      // the display with ID 2, unless one named "2" comes earlier in the list.
      if (std::to_string(display.displayID) == wanted || host_->displayName(display.displayID) == wanted) {
        host_->setSelected(display.displayID);
        return true;
      }
    }
    print_(options_.json ? nlohmann::json{{"error", texts::noDisplayWithThisName}}.dump()
                         : texts::noDisplayCalled(wanted));
    return false;
  }
  if (host_->selectedSource()) return true;
  reportStatus();  // the hint says why there is nothing to share
  return false;
}

void HeadlessRunner::share() {
  // Set once the display is chosen: choosing another display turns it off.
  if (!previousResize_) previousResize_ = host_->allowsDisplayResize();
  host_->setAllowsDisplayResize(options_.allowResize);
  host_->startSharing();
  // Reported directly and not through a posted pass, because a pass still queued when `finish`
  // runs prints nothing.
  report();
  if (!host_->online()) finish(1);  // a route precondition failed; `detail` said which
}

void HeadlessRunner::report() {
  // What the viewer needs comes before the status that says it is ready for the viewer: a code
  // made when the listener got ready (USB, Tailscale) is printed before "Ready to pair".
  reportPairingCode();
  reportListening();
  reportInvitation();
  reportStatus();
  reportApproval();
  // Only the step from online to offline ends a session. A stop asked for gives 0 whatever the
  // Host's reason is, a viewer that left gives 0 or a new session, and anything else gives 1.
  if (wasOnline_ && !host_->online()) {
    // Cleared before `share`, which calls `report` again; left set, the nested call could take the
    // same ending a second time.
    wasOnline_ = false;
    if (stopping_) return finish(0);
    const bool viewerLeft = host_->stopReason() == host::Host::StopReason::viewerLeft;
    if (viewerLeft && options_.repeat) return share();
    return finish(viewerLeft ? 0 : 1);
  }
  wasOnline_ = host_->online();
}

void HeadlessRunner::reportStatus() {
  // Both texts are compared, so a new detail under the same phase is printed too.
  if (host_->phase() == shownPhase_ && host_->detail() == shownDetail_) return;
  shownPhase_ = host_->phase();
  shownDetail_ = host_->detail();
  print_(options_.json ? nlohmann::json{{"phase", shownPhase_}, {"detail", shownDetail_}}.dump()
                       : shownPhase_ + " — " + shownDetail_);
}

void HeadlessRunner::reportInvitation() {
  std::optional<pairing::AccountInvite> invite;
  std::string shown;
  if (const auto activity = handoff_ ? handoff_->current() : std::nullopt) {
    if (const auto found = activity->userInfo.find("invitation"); found != activity->userInfo.end()) {
      // A payload that cannot be read counts as no invitation, and `shown` stays empty.
      invite = pairing::AccountInvite::read(found->second);
      if (invite) shown.assign(found->second.begin(), found->second.end());
    }
  }
  if (shown == shownInvitation_) return;
  // Stored even when empty: an invitation that is withdrawn and then published again with the same
  // bytes is printed again.
  shownInvitation_ = shown;
  if (!invite) return;
  if (options_.json)
    return print_(nlohmann::json{{"invitation",
                                  {{"id", invite->id},
                                   {"name", invite->name},
                                   {"service", invite->service},
                                   {"key", invite->key},
                                   {"expires", pairing::referenceSeconds(invite->expires)}}}}
                      .dump());
  print_(texts::invitationFor(invite->name, invite->service, invite->key));
}

void HeadlessRunner::reportApproval() {
  const std::optional<std::string>& name = host_->approvalName();
  const std::optional<std::string> device = host_->approvalDevice();
  // Both the name and the device must be known before a request counts. Once the request is gone
  // this is empty, so the same device asking later is reported anew.
  const std::string shown = name && device ? *device + "\n" + *name : std::string();
  if (shown == shownApproval_) return;
  shownApproval_ = shown;
  if (shown.empty()) return;
  // The name is the device's own: printed as JSON, or as text the terminal cannot take for
  // its own controls.
  if (options_.json) print_(nlohmann::json{{"approval", {{"name", *name}, {"device", *device}}}}.dump());
  else print_(texts::approvalAskedBy(host::terminalText(*name), *device));
  if (options_.approveUnknown) {
    // Answered on a later turn, so the Host does not change its state in the middle of this
    // report.
    loop_.post([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->host_->answerApproval(true);
    });
  } else if (terminal_ && !options_.json) {
    // With JSON output the question is left out, but a typed answer is still read.
    print_(std::string(texts::allowThisDevice));
  }
}

// Only the first byte read counts: "yes" allows, "No" refuses, and any other text leaves the
// request open.
void HeadlessRunner::answerFromTerminal() {
  char line[256] = {};
  const ssize_t length = read(STDIN_FILENO, line, sizeof line - 1);
  // At end of input the descriptor stays readable, so an enabled notifier would keep firing.
  if (length <= 0) {
    terminal_->setEnabled(false);  // the terminal closed: no answers from it any more
    return;
  }
  // Text typed while nobody is asking has been read by now and is dropped, so it cannot answer a
  // later request.
  if (!host_->approvalName()) return;
  if (line[0] == 'y' || line[0] == 'Y') return host_->answerApproval(true);
  if (line[0] == 'n' || line[0] == 'N') return host_->answerApproval(false);
}

void HeadlessRunner::reportPairingCode() {
  // Only a listener that really listens makes a code worth printing or keeping: one on a taken
  // port would pair with nothing.
  const std::string code = host_->listeningEndpoint() ? host_->pairingCode() : std::string();
  // When the listener goes the code becomes empty and is stored so; the same code is then printed
  // again once a listener is back.
  if (code == shownCode_) return;
  shownCode_ = code;
  if (code.empty()) return;
  if (options_.qrFile) {
    // A failed image file is reported but does not end the run, and the code itself is still
    // printed below.
    if (const auto failed = ui::writePairingImage(code, *options_.qrFile)) {
      const std::string message = texts::qrNotWritten(*options_.qrFile) + *failed;
      print_(options_.json ? nlohmann::json{{"error", message}}.dump() : message);
    }
  }
  if (options_.json) return print_(nlohmann::json{{"pairingCode", code}}.dump());
  print_(std::string(texts::pairingCodeLine) + code);
  // If the code does not fit a QR code, the text line above is all that is printed.
  if (auto qr = ui::QrCode::encode(code))
    print_(qr->terminalText(2, ui::QrCode::Palette::ansiColours));
}

void HeadlessRunner::reportListening() {
  const auto endpoint = host_->listeningEndpoint();
  const std::string shown = endpoint ? endpoint->address + ":" + std::to_string(endpoint->port) : std::string();
  if (shown == shownEndpoint_) return;
  shownEndpoint_ = shown;
  if (!endpoint) return;
  // An IPv6 address contains colons itself, so plain text puts it in brackets to set the port
  // apart. JSON has separate fields and needs none.
  print_(options_.json ? nlohmann::json{{"listening", {{"address", endpoint->address}, {"port", endpoint->port}}}}.dump()
                       : std::string(texts::listeningOn) + (endpoint->address.find(':') != std::string::npos
                                                ? "[" + endpoint->address + "]"
                                                : endpoint->address) +
                             ":" + std::to_string(endpoint->port));
}

// Before sharing has begun this ends the run at once. Otherwise the run ends later, when `report`
// sees the Host offline and `stopping_` turns the result into 0.
void HeadlessRunner::stop() {
  if (!host_->online()) return finish(0);
  stopping_ = true;
  host_->goOffline(texts::sharingStopped);
}

void HeadlessRunner::finish(int exitCode) {
  if (!finished_) return;
  // The observers go first, so that putting the settings back is not taken for news to report.
  observation_.cancel();
  invitationWatch_.cancel();
  terminal_.reset();
  // A value is empty when the run ended before it was read; `previousResize_` is set only once
  // `share` was reached.
  if (previousAccess_) host_->setAccess(*previousAccess_);
  if (previousSharp_) host_->setSharp(*previousSharp_);
  if (previousSound_) host_->setShareSound(*previousSound_);
  if (previousCurtain_) host_->setUseCurtain(*previousCurtain_);
  if (previousLock_) host_->setLockAfterCurtain(*previousLock_);
  if (previousMode_) host_->setDisplayControlMode(*previousMode_);
  if (previousResize_) host_->setAllowsDisplayResize(*previousResize_);
  // `finished_` is emptied before the handler runs, so a call of `finish` from inside it returns
  // at the top.
  std::exchange(finished_, nullptr)(exitCode);
}

}  // namespace tessline::app
