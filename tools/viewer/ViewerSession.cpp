/*
 * Drives one viewer run as a chain of callbacks on the main loop. start arms the run's deadline
 * and opens the TLS connection; when that is ready a channel is built, and from then on each
 * incoming message decides what is sent next. Counters in figures_ are the shared state: they
 * decide whether to ask again and, in finishIfComplete, whether the run is over. The ways out meet
 * in finish, which acts once, closes the connection and hands the result to done_. Callbacks hold
 * only weak pointers, so the caller must keep the session alive.
 */
#include "ViewerSession.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "pairing/AccountApproval.h"
#include "protocol/DeskReply.h"
#include "protocol/DeviceProof.h"
#include "protocol/DeskRequest.h"
#include "protocol/PairingKey.h"
#include "protocol/ScalarPayloads.h"
#include "protocol/SessionInfo.h"

namespace tessline::viewer {

using protocol::MessageKind;

namespace {

// What a viewer accepts from the host.
protocol::MessageKindSet hostKinds() {
  // These are the kinds that message handles in its switch, so a kind added there has to be added
  // here too.
  protocol::MessageKindSet kinds;
  for (auto kind : {MessageKind::frame, MessageKind::status, MessageKind::deskReply, MessageKind::sound,
                    MessageKind::pointer, MessageKind::proof})
    kinds.insert(kind);
  return kinds;
}

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

Bytes deskAudioNext() {
  protocol::DeskRequest request;
  request.action = protocol::DeskRequest::Action::audioNext;
  return request.write().value_or(Bytes{});
}

// Matches on the TLS library's error wording, case-sensitively. If that wording changes, the user
// gets the general failure message instead of the hint about the pairing key.
bool refusedKey(const std::string& description) {
  for (const char* sign : {"bad record mac", "decrypt error", "decryption failed"})
    if (description.find(sign) != std::string::npos) return true;
  return false;
}

}  // namespace

std::shared_ptr<ViewerSession> ViewerSession::make(platform::MainLoop& loop, platform::Network& network,
                                                   ViewerOptions options, Done done,
                                                   std::shared_ptr<const pairing::DeviceKey> deviceKey,
                                                   std::shared_ptr<const pairing::DeviceKey> signer) {
  // The session must be owned by a shared_ptr before start runs, because start calls
  // shared_from_this. The keys are set here, ahead of any challenge that needs them.
  auto session = std::make_shared<ViewerSession>(Token{}, loop, network, std::move(options), std::move(done));
  session->deviceKey_ = std::move(deviceKey);
  session->signer_ = std::move(signer);
  return session;
}

ViewerSession::ViewerSession(Token, platform::MainLoop& loop, platform::Network& network, ViewerOptions options,
                             Done done)
    : loop_(loop), network_(network), options_(std::move(options)), done_(std::move(done)) {}

void ViewerSession::start() {
  std::weak_ptr<ViewerSession> weak = shared_from_this();
  // Armed before connecting, so the time limit covers the connection and handshake as well as the
  // pulling.
  deadline_ = loop_.after(platform::seconds(options_.timeout), [weak] {
    if (auto self = weak.lock()) self->finish(false, "Timed out before everything asked for arrived.");
  });
  connection_ = network_.makeTlsClient(options_.host, options_.port,
                                       protocol::makeTransportParameters(options_.key, false));
  // Set before the connection starts, so that no state change goes unseen.
  connection_->setStateHandler([weak](platform::Connection::State state, std::optional<Error> error) {
    if (auto self = weak.lock()) self->connectionStateChanged(state, std::move(error));
  });
  connection_->start();
}

void ViewerSession::connectionStateChanged(platform::Connection::State state, std::optional<Error> error) {
  using State = platform::Connection::State;
  if (state == State::failed || state == State::cancelled) {
    if (channel_) channel_->close();
    // With a pre-shared key a wrong key shows only as a record the host could not decrypt at the
    // end of the handshake; say what that means, and keep the TLS words for --verbose.
    if (state == State::failed && !channel_ && error && refusedKey(error->description))
      return finish(false, "The host refused the pairing key. Scan a fresh pairing code from the host." +
                               (options_.verbose ? " (TLS: " + error->description + ")" : std::string()));
    finish(false, "The connection " + std::string(state == State::failed ? "failed" : "was closed") +
                      (error ? ": " + error->description : "."));
    return;
  }
  // Only the first ready state builds a channel; a repeated one would otherwise replace the
  // channel in use.
  if (state != State::ready || channel_) return;
  channel_ = protocol::Channel::make(connection_, hostKinds());
  std::weak_ptr<ViewerSession> weak = shared_from_this();
  channel_->setOnMessage([weak](MessageKind kind, Bytes payload) {
    if (auto self = weak.lock()) self->message(kind, std::move(payload));
  });
  channel_->setOnEnd([weak] {
    auto self = weak.lock();
    if (!self) return;
    // Remote access admits the bound device alone: a close before any status is the refusal.
    if (self->options_.remote && self->figures_.statuses == 0)
      return self->finish(false, "The host refused this device.");
    self->finish(false, "The host closed the connection.");
  });
  channel_->start();
  // On the Apple Account route nothing but the proof may go before the session begins; on the
  // remote route nothing but this device's identifier.
  if (options_.remote) channel_->send(MessageKind::device, toBytes(options_.deviceIdentifier));
  if (!admittedFirst()) beginPulling();
}

void ViewerSession::beginPulling() {
  // On the routes that admit first, every status message calls this, and only the first may start
  // the pulling.
  if (pulling_) return;
  pulling_ = true;
  if (options_.captureSize)
    if (auto payload = protocol::writeCaptureSize(*options_.captureSize)) channel_->send(MessageKind::captureSize, *payload);
  // The queued requests normally wait for the first picture. With no pictures wanted that moment
  // never comes, so they go out now.
  if (options_.pictures > 0) requestPicture();
  else sendQueued();
}

void ViewerSession::answerChallenge(const Bytes& payload) {
  const auto challenge = protocol::DeviceProof::read(payload);
  if (!options_.account || !deviceKey_ || !challenge || !challenge->nonce)
    return finish(false, "The host sent an unreadable challenge.");
  protocol::DeviceProof proof;
  proof.publicKey = deviceKey_->publicKey();
  // The signature covers the nonce from this challenge. The public key sent is still deviceKey_'s
  // when signer_ signs, so a different signing key gives a signature that does not match it.
  proof.signature = (signer_ ? signer_ : deviceKey_)->sign(pairing::proofMessage(*challenge->nonce));
  proof.name = options_.deviceName;
  if (auto written = proof.write()) channel_->send(MessageKind::proof, *written);
  std::printf("proof sent\n");
}

void ViewerSession::requestPicture() {
  // nextSentAt_ restarts for each request and times a single picture, while firstRequest_ is set
  // once and times the whole run.
  nextSentAt_ = loop_.now();
  if (!firstRequest_) firstRequest_ = nextSentAt_;
  channel_->send(MessageKind::next, {});
}

void ViewerSession::message(MessageKind kind, Bytes payload) {
  switch (kind) {
    case MessageKind::frame:
      picture(std::move(payload));
      break;
    case MessageKind::status:
      ++figures_.statuses;
      std::printf("status %s\n", toString(payload).c_str());
      status(payload);
      // Runs after the status is counted, since the channel's end handler reads a count of zero on
      // the remote route as a refusal.
      if (admittedFirst()) beginPulling();  // the session began: admitted
      break;
    case MessageKind::proof:
      answerChallenge(payload);
      break;
    case MessageKind::deskReply:
      ++figures_.deskReplies;
      std::printf("deskReply %s\n", toString(payload).c_str());
      break;
    case MessageKind::sound:
      ++figures_.soundChunks;
      if (options_.verbose) std::printf("sound %d %zu bytes\n", figures_.soundChunks, payload.size());
      if (!options_.saveDirectory.empty()) save("sound.s16le", payload, true);
      // sendQueued asks for the first chunk and each arrival asks for the next. For 3 chunks, the
      // first and second arrivals ask again and the third does not.
      if (figures_.soundChunks < options_.soundChunks) channel_->send(MessageKind::desk, deskAudioNext());
      break;
    case MessageKind::pointer: {
      std::string hex;
      char digits[4];
      for (auto byte : payload) {
        // Two hexadecimal digits per byte plus the terminator fit in digits; bytes 1 and 255 print
        // as 01ff.
        std::snprintf(digits, sizeof digits, "%02x", byte);
        hex += digits;
      }
      std::printf("pointer %s\n", hex.c_str());
      if (options_.viewerPointer) channel_->send(MessageKind::pointer, {1});
      break;
    }
    default:
      break;
  }
  std::fflush(stdout);
  finishIfComplete();
}

void ViewerSession::status(const Bytes& payload) {
  if (!options_.desktopMode) return;
  const auto info = protocol::SessionInfo::read(payload);
  if (!info) return;
  // A mode is chosen once. Later statuses only tell whether the host has made it active, which
  // finishIfComplete waits for.
  if (chosenMode_) {
    if (info->activeDesktopModeID == chosenMode_) chosenModeActive_ = true;
    return;
  }
  // The const reference keeps the temporary list alive to the end of the function, so wanted can
  // point into it.
  const auto& offered = info->desktopModes.value_or(std::vector<protocol::MacDesktopMode>{});
  const protocol::MacDesktopMode* wanted = nullptr;
  for (const auto& mode : offered) {
    // Width 0 asks for the smallest area: the first mode is taken, then replaced only by a
    // strictly smaller one, so a tie keeps the earlier. Of 1920x1080 and 1280x720, the second wins
    // with 921600 against 2073600. Otherwise both sides must match exactly.
    const bool matches = options_.desktopMode->width == 0
                             ? !wanted || mode.width * mode.height < wanted->width * wanted->height
                             : mode.width == options_.desktopMode->width && mode.height == options_.desktopMode->height;
    if (matches) wanted = &mode;
  }
  if (!wanted) return;  // not offered (yet)
  chosenMode_ = wanted->id;
  std::printf("setDesktopMode %d %lldx%lld\n", wanted->id, static_cast<long long>(wanted->width),
              static_cast<long long>(wanted->height));
  // Already active, so there is nothing to request and the goal counts as reached at once.
  if (info->activeDesktopModeID == wanted->id) {
    chosenModeActive_ = true;
    return;
  }
  protocol::DeskRequest request;
  request.action = protocol::DeskRequest::Action::setDesktopMode;
  request.displayModeID = wanted->id;
  if (auto written = request.write()) channel_->send(MessageKind::desk, *written);
}

void ViewerSession::picture(Bytes payload) {
  const auto now = loop_.now();
  if (nextSentAt_) latencies_.push_back(platform::toSeconds(now - *nextSentAt_) * 1000);
  // Cleared so that a picture arriving with no timed request adds no latency.
  nextSentAt_.reset();
  ++figures_.pictures;
  figures_.bytes += payload.size();
  if (firstRequest_) figures_.seconds = platform::toSeconds(now - *firstRequest_);
  if (options_.verbose) std::printf("picture %d %zu bytes\n", figures_.pictures, payload.size());
  if (!options_.saveDirectory.empty()) {
    char name[32];
    std::snprintf(name, sizeof name, "picture-%04d.jpg", figures_.pictures);
    save(name, payload, false);
  }
  // Comes before the stall check, so the queued requests still go out when the run stalls after
  // its first picture.
  if (figures_.pictures == 1) sendQueued();
  if (options_.stopReading && figures_.pictures >= options_.pictures) return stall();
  if (figures_.pictures < options_.pictures) requestPicture();
}

void ViewerSession::stall() {
  channel_->holdReading();
  std::printf("stopped reading\n");
  std::fflush(stdout);
  std::weak_ptr<ViewerSession> weak = weak_from_this();
  // Asks 20 times a second without requestPicture, leaving the timing figures alone.
  // finishIfComplete does not end a stalled run, so it lasts until the deadline or until the
  // connection ends.
  stallAsks_ = loop_.every(platform::seconds(0.05), [weak] {
    auto self = weak.lock();
    if (self && self->channel_ && !self->channel_->closed()) self->channel_->send(MessageKind::next, {});
  });
}

void ViewerSession::sendQueued() {
  if (sentQueued_) return;
  sentQueued_ = true;
  if (options_.viewerPointer) channel_->send(MessageKind::pointer, {1});
  if (options_.soundChunks > 0) channel_->send(MessageKind::desk, deskAudioNext());
  for (const auto& request : options_.deskRequests) channel_->send(MessageKind::desk, request);
  // Inputs are paced, as a person's taps are: the host posts each one as it arrives.
  std::weak_ptr<ViewerSession> weak = weak_from_this();
  for (std::size_t i = 0; i < options_.inputs.size(); ++i) {
    // Input i goes out i intervals from now: at 0.05 seconds the third leaves after 0.10. The
    // closure carries the index, so options_.inputs must not change once this has run.
    loop_.after(platform::seconds(options_.inputInterval * static_cast<double>(i)), [weak, i] {
      auto self = weak.lock();
      if (self && self->channel_ && !self->channel_->closed())
        self->channel_->send(MessageKind::input, self->options_.inputs[i]);
    });
  }
}

void ViewerSession::finishIfComplete() {
  // Runs after every message, so completing_ keeps later ones from scheduling a second finish.
  if (completing_ || options_.stopReading || figures_.pictures < options_.pictures || figures_.soundChunks < options_.soundChunks ||
      figures_.deskReplies < options_.deskRepliesExpected || (options_.desktopMode && !chosenModeActive_))
    return;
  completing_ = true;
  // Let the last queued inputs go out before closing.
  const double settle =
      options_.inputs.empty() ? 0 : options_.inputInterval * static_cast<double>(options_.inputs.size()) + 0.2;
  std::weak_ptr<ViewerSession> weak = weak_from_this();
  loop_.after(platform::seconds(std::max(settle, options_.linger)), [weak] {
    if (auto self = weak.lock()) self->finish(true, "Done.");
  });
}

void ViewerSession::finish(bool ok, std::string message) {
  if (finished_) return;
  finished_ = true;
  deadline_.cancel();
  stallAsks_.cancel();
  // The figures are completed before done_ is called, so the callback can read them.
  figures_.latencyP50 = percentile(latencies_, 0.50);
  figures_.latencyP99 = percentile(latencies_, 0.99);
  if (figures_.seconds > 0) {
    // With 11 pictures over 2 seconds this gives 5 a second. The check above avoids dividing by
    // zero when no picture came.
    figures_.picturesPerSecond = (figures_.pictures - 1) / figures_.seconds;
    figures_.bytesPerSecond = static_cast<double>(figures_.bytes) / figures_.seconds;
  }
  if (channel_) {
    // Removed first, so that this side's own close is not reported as the host's.
    channel_->setOnEnd(nullptr);
    channel_->close();
  } else if (connection_) {
    connection_->cancel();
  }
  // done_ is emptied before the call, so it cannot be called twice.
  if (done_) std::exchange(done_, nullptr)(ok, std::move(message));
}

void ViewerSession::save(const std::string& name, const Bytes& bytes, bool append) {
  std::filesystem::create_directories(options_.saveDirectory);
  // Sound chunks are appended to one growing file, while a picture replaces any file of the same
  // name.
  std::ofstream file(std::filesystem::path(options_.saveDirectory) / name,
                     std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tessline::viewer
