/*
 * Runs the Apple Account route: it publishes an invitation once the listener is ready, then
 * challenges each adopted viewer to prove its device key. A valid proof from a trusted device
 * admits the viewer at once; another device's key and name are held until the user answers. The
 * nonce and the pending approval belong to one attempt and are cleared when it ends, while the
 * published offer stays for later viewers until `stop`.
 */
#include "pairing/AccountRoute.h"

#include "pairing/AccountApproval.h"
#include "pairing/AccountInvite.h"
#include "pairing/NearbyRoute.h"
#include "protocol/DeviceProof.h"
#include "protocol/SecureRandom.h"
#include "protocol/Uuid.h"
#include "texts/Texts.h"

namespace tessline::pairing {

using protocol::MessageKind;

AccountRoute::AccountRoute(RouteHost& host, const platform::Platform& platform)
    : host_(host),
      loop_(platform.loop),
      networkState_(platform.networkState),
      defaults_(platform.defaults),
      handoff_(platform.handoff),
      notifications_(platform.notifications),
      systemInfo_(platform.systemInfo) {}

std::optional<Route::Binding> AccountRoute::prepare() { return localNetworkBinding(host_, *networkState_); }

void AccountRoute::listenerReady(std::optional<std::uint16_t>) {
  // A repeated call while the offer is active must not replace the invitation.
  if (!offer_.active()) publishInvitation();
}

void AccountRoute::publishInvitation() {
  const std::string key(hostIdentifierKey);
  const std::string id = defaults_->text(key).value_or(protocol::Uuid::random().text());
  // Storing the identifier, even when it was just read, is what makes a random one from the first
  // run last into later runs.
  defaults_->set(key, id);

  const std::string name = systemInfo_->computerName().value_or(std::string(texts::unnamedComputer));
  // The activity below takes the same expiry, a day from now, so the offer and the invitation
  // inside it lapse together.
  const AccountInvite invite{id, name, host_.serviceName(), host_.key(), loop_->wallNow() + AccountInvite::lifetime};

  platform::UserActivity activity;
  activity.type = std::string(AccountInvite::activityType);
  // The name is asked for again, as the title may be made apart from the invitation.
  activity.title = std::string(texts::pairWith) +
                   systemInfo_->computerName().value_or(std::string(texts::unnamedComputer));
  activity.expires = invite.expires;
  if (const std::optional<Bytes> json = invite.write()) activity.userInfo.emplace("invitation", *json);
  offer_ = handoff_->publish(std::move(activity));
  invitationID_ = id;
}

std::optional<std::string_view> AccountRoute::readyDetail() const { return texts::openFromHandoff; }

void AccountRoute::adopted() { sendChallenge(); }

void AccountRoute::sendChallenge() {
  const std::shared_ptr<protocol::Channel> channel = host_.currentChannel();
  if (!channel) return;
  // Kept before the challenge is sent, because checkProof verifies the answer against this copy
  // and not against what the viewer returns.
  accountNonce_ = protocol::secureRandomBytes(challengeLength);
  protocol::DeviceProof challenge;
  challenge.nonce = accountNonce_;
  if (const std::optional<Bytes> payload = challenge.write()) channel->send(MessageKind::proof, *payload);

  // Weak references keep the waiting task from prolonging the life of the route or the channel.
  const std::weak_ptr<AccountRoute> weakSelf = weak_from_this();
  const std::weak_ptr<protocol::Channel> weakChannel = channel;
  proofCheck_ = loop_->after(platform::seconds(proofLimit), [weakSelf, weakChannel] {
    auto self = weakSelf.lock();
    auto channel = weakChannel.lock();
    // The task may run after the viewer was admitted or another channel took its place, so it
    // closes just the channel it was started for, and only while still unpaired. Nothing in
    // checkProof cancels it, so the 60 seconds also cover the wait for the user's answer.
    if (!self || !channel || channel != self->host_.currentChannel() || self->host_.paired()) return;
    channel->close();
  });
}

void AccountRoute::admissionMessage(MessageKind kind, const Bytes& payload) {
  if (kind == MessageKind::proof) checkProof(payload);
}

void AccountRoute::checkProof(const Bytes& payload) {
  const std::shared_ptr<protocol::Channel> channel = host_.currentChannel();
  if (stopped_ || !channel) return;
  // Every fault closes the channel; closing ends the attempt through the host.
  if (!accountNonce_) return channel->close();
  const std::optional<protocol::DeviceProof> proof = protocol::DeviceProof::read(payload);
  if (!proof || !verifyProof(*accountNonce_, *proof)) return channel->close();
  // A second proof on the same channel finds no nonce and closes it, even while the first one
  // waits for approval.
  accountNonce_.reset();  // a challenge answers once
  // The dereference relies on verifyProof having refused a proof without a public key.
  const std::string id = deviceIdentifier(*proof->publicKey);
  if (host_.trustedDevices().contains(id)) return grant();

  // Key and name are set together, since answerApproval needs both.
  approvalKey_ = id;
  approvalName_ = approvalNameFor(proof->name);
  host_.publishApprovalName(approvalName_);
  host_.setDetail(texts::approveDevice);
  notifications_->notify(std::string(texts::approvalNotificationSummary), std::string(texts::approveDevice));
}

void AccountRoute::grant() {
  clearApproval();
  host_.admitViewer();
}

// The host is told only if a name was pending, so admitting a trusted device that never asked
// publishes nothing.
void AccountRoute::clearApproval() {
  approvalKey_.reset();
  accountNonce_.reset();
  if (!approvalName_) return;
  approvalName_.reset();
  host_.publishApprovalName(std::nullopt);
}

void AccountRoute::answerApproval(bool approve) {
  const std::shared_ptr<protocol::Channel> channel = host_.currentChannel();
  // An answer can come late, when the attempt has ended, the run has stopped or nothing is being
  // shared; it is then ignored.
  if (stopped_ || !approvalKey_ || !approvalName_ || !channel || !host_.hasSharingSource()) return;
  if (!approve) return channel->close();
  // The device must be trusted before `grant`, which clears the key and name used here.
  host_.trustDevice(*approvalKey_, *approvalName_);
  grant();
}

void AccountRoute::sessionEnded() {
  // The offer is left alone, so the next viewer can still use the invitation.
  proofCheck_.cancel();
  clearApproval();
}

void AccountRoute::viewerLeft() {
  host_.endSession();
  host_.setStatus(texts::readyToPair, texts::selectThisMac);
}

void AccountRoute::deviceForgotten() {
  if (!stopped_) host_.goOffline(texts::deviceRemoved, RouteHost::Stop::user);
}

void AccountRoute::stop() {
  // From here on, proofs, answers and forgotten devices are ignored.
  stopped_ = true;
  proofCheck_.cancel();
  offer_.cancel();  // the invitation is invalidated with the run
  clearApproval();
}

}  // namespace tessline::pairing
